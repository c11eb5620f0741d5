/*
 * Collapses a run of identical log lines into the first one and a closing count.
 */
#include "base/core/repeated_failures.h"

#include <utility>

#include "base/core/log.h"

namespace quorel::base {

void RepeatedFailures::Report(std::string line) {
  if (active_ && line == line_) {
    ++repeats_;
    return;
  }
  // Must come before line_ is replaced, since the closing count quotes the old line.
  Clear();
  LogLine(line);
  line_ = std::move(line);
  active_ = true;
}

void RepeatedFailures::Clear() {
  if (active_ && repeats_ > 0) Logf("{} (repeated {} {})", line_, repeats_, repeats_ == 1 ? "time" : "times");
  active_ = false;
  repeats_ = 0;
  line_.clear();
}

}  // namespace quorel::base
