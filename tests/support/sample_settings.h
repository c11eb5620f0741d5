// A complete, valid settings record for the tests of the desktop client.
#pragma once

#include <chrono>

#include "desktop/settings.h"

namespace quorel::testing {

inline desktop::Settings workingSettings() {
  using namespace std::chrono_literals;
  desktop::Settings settings;
  settings.Server = "https://sync.example";
  settings.Token = "token-1";
  settings.Name = "laptop";
  settings.DeviceID = "device-1";
  settings.Priority = 50;
  settings.PollInterval = 2s;
  settings.Autostart = true;
  return settings;
}

}  // namespace quorel::testing
