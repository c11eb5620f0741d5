// The process-wide logger. Every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS <message>\n" in local time (a message that already ends in a line
// feed gets no second one), written whole under a lock only the logger takes, so that lines
// from different threads never mix, however long. There are no levels.
//
// Threading: every function may be called from any thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace quorel::base {

void LogLine(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

// Replaces where whole lines (prefix and line feed included) go; an empty function restores
// standard error. The sink may be called from several threads at once. For tests, and for a
// destination that needs more than a write (the desktop log file and its cap).
void SetLogSink(std::function<void(std::string_view line)> sink);

}  // namespace quorel::base
