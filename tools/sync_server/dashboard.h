// The dashboard page: one page of the devices that made contact and the shared item (kind,
// size, version and sender; never its content). Every text from devices is HTML-escaped.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sync_server/store.h"

namespace quorel::tools {

struct DashboardView {
  std::vector<DeviceView> devices;            // the devices of this page
  std::size_t device_count = 0;               // on all pages
  std::size_t page = 1;                       // from 1
  std::size_t per_page = 1;                   // devices on a full page
  std::shared_ptr<const SharedItem> current;  // null: no item yet
  std::optional<std::string> sender_name;     // of the current item's device, when known
  std::size_t waiting = 0;                    // polls being held
  WallTime now;
};

[[nodiscard]] std::string RenderDashboard(const DashboardView& view);

}  // namespace quorel::tools
