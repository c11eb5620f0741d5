// The dashboard page: the devices that made contact and the shared item (kind, size, version
// and sender; never its content). Every text from devices is HTML-escaped.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sync_server/store.h"

namespace quorel::tools {

struct DashboardView {
  std::vector<DeviceView> devices;
  std::shared_ptr<const SharedItem> current;  // null: no item yet
  std::size_t waiting = 0;                    // polls being held
  WallTime now;
};

[[nodiscard]] std::string RenderDashboard(const DashboardView& view);

}  // namespace quorel::tools
