// Durations as users write them in flags and variables. Pure and thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "base/core/time.h"

namespace quorel::base {

// time.ParseDuration: optional sign, then number+unit pairs (ns, us, µs, μs, ms, s, m, h);
// "0" alone is valid. nullopt on syntax errors and on overflow.
[[nodiscard]] std::optional<Duration> ParseDuration(std::string_view text);

}  // namespace quorel::base
