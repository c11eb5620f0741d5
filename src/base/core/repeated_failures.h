// Keeps a failure that happens over and over from filling the log: the first report of a line
// is logged, identical reports after it are only counted, and when another line is reported or
// the failure clears, one line tells how often it repeated: "<line> (repeated N times)". A line
// that carries a changing detail (a growing retry delay) is logged each time it changes.
//
// Ownership and threading: one object per source of failures, used by one thread at a time
// (the task that reports them). Destroying it clears the failure.
#pragma once

#include <cstdint>
#include <string>

namespace quorel::base {

class RepeatedFailures {
 public:
  RepeatedFailures() = default;
  RepeatedFailures(const RepeatedFailures&) = delete;
  RepeatedFailures& operator=(const RepeatedFailures&) = delete;
  ~RepeatedFailures() { Clear(); }

  // Logs `line` unless it is the line reported last since the last Clear().
  void Report(std::string line);
  // The failure is over: logs how often its line repeated, if it did, and forgets it.
  void Clear();

 private:
  std::string line_;
  std::uint64_t repeats_ = 0;
  bool active_ = false;
};

}  // namespace quorel::base
