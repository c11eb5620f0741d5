// The program's time types: durations in nanoseconds on the steady clock, and their text form.
// Pure and thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace quorel::base {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A duration as logs and usage listings show it: 0s, 500ms, 1.5µs, 2s, 1m30s, 1h0m0s, -1.5s.
[[nodiscard]] std::string FormatDuration(Duration duration);

}  // namespace quorel::base
