// A complete, valid settings record for the tests of the desktop client.
#pragma once

#include <chrono>

#include "desktop/settings.h"

namespace quorel::testing {

inline desktop::Settings WorkingSettings() {
  using namespace std::chrono_literals;
  desktop::Settings settings;
  settings.server = "https://sync.example";
  settings.token = "token-1";
  settings.name = "laptop";
  settings.device_id = "device-1";
  settings.priority = 50;
  settings.poll_interval = 2s;
  settings.autostart = true;
  return settings;
}

}  // namespace quorel::testing
