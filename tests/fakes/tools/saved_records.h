// The settings records that settings_saver writes and the crash test of the settings file
// checks: record `index` of a run named `tag`. Its token is padded, so a file cut off anywhere
// before its last bytes loses the token's end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings.h"

namespace quorel::testing {

inline constexpr std::size_t kSavedTokenPadding = 1024;

inline desktop::Settings SavedRecord(std::string_view tag, std::int64_t index) {
  desktop::Settings settings;
  settings.server = "https://sync.example.com";
  settings.name = "desk-" + std::string(tag) + "-" + std::to_string(index);
  settings.token = "token-" + std::to_string(index) + "-" + std::string(kSavedTokenPadding, 'x') + "-end";
  settings.priority = index % 10000;
  settings.poll_interval = std::chrono::seconds(2);
  settings.autostart = index % 2 == 0;
  return settings;
}

// The index of `settings` when it is, field for field, a record of run `tag`; else nullopt.
inline std::optional<std::int64_t> SavedRecordIndex(const desktop::Settings& settings, std::string_view tag) {
  const std::string prefix = "desk-" + std::string(tag) + "-";
  if (!settings.name.starts_with(prefix)) return std::nullopt;
  const std::string digits = settings.name.substr(prefix.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::int64_t index = std::stoll(digits);
  if (!(settings == SavedRecord(tag, index))) return std::nullopt;
  return index;
}

}  // namespace quorel::testing
