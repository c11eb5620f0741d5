// Captures the process-wide log while it lives, so tests can wait for and inspect lines.
// Thread-safe. Only one LogCapture may exist at a time. Lines logged by threads that outlive it
// land in storage the sink itself keeps alive.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/time.h"

namespace quorel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines as the logger wrote them, date prefix and line feed included.
  [[nodiscard]] std::vector<std::string> Lines() const;
  // Messages without the date prefix and line feed.
  [[nodiscard]] std::vector<std::string> Messages() const;
  // Messages that contain `part`, in order.
  [[nodiscard]] std::vector<std::string> Matching(std::string_view part) const;
  // When each message that contains `part` was logged, in order: spacing measured from these does
  // not depend on how soon a waiting test noticed a line.
  [[nodiscard]] std::vector<base::TimePoint> TimesOf(std::string_view part) const;
  // Waits until at least `count` messages contain `part`.
  bool WaitFor(std::string_view part, std::size_t count = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct SharedLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<base::TimePoint> times;  // when each line was logged
  };
  std::shared_ptr<SharedLines> lines_ = std::make_shared<SharedLines>();
};

}  // namespace quorel::testing
