// A condition variable whose waits also end when a stop is requested: the stop-token waits of the
// standard library's general condition variable, which Apple's libc++ offers only in its
// experimental mode.
//
// Use it as a condition variable: change the waited-for state under your own lock, then call
// NotifyOne/NotifyAll (with or without that lock held). Waits return pred() as it is when they
// end, so false means a stop or the deadline ended the wait.
//
// Threading: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/core/context.h"
#include "base/core/stop_token.h"

namespace quorel::base {

class StoppableCondition {
 public:
  void NotifyOne() {
    std::lock_guard lock(mutex_);
    condition_.notify_one();
  }
  void NotifyAll() {
    std::lock_guard lock(mutex_);
    condition_.notify_all();
  }

  template <typename Lock, typename Predicate>
  bool Wait(Lock& lock, const StopToken& stop, Predicate pred) {
    return WaitUntil(lock, stop, TimePoint::max(), std::move(pred));
  }

  // The user's lock is released only while mutex_ is held, and every notification takes mutex_,
  // so a change made under the user's lock after pred() was checked cannot be missed.
  template <typename Lock, typename Predicate>
  bool WaitUntil(Lock& lock, const StopToken& stop, TimePoint deadline, Predicate pred) {
    const StopCallback wake(stop, [this] { NotifyAll(); });
    while (!pred()) {
      std::unique_lock inner(mutex_);
      if (stop.StopRequested()) return false;
      lock.unlock();
      bool timed_out = false;
      if (deadline == TimePoint::max()) {
        condition_.wait(inner);
      } else {
        timed_out = condition_.wait_until(inner, deadline) == std::cv_status::timeout;
      }
      inner.unlock();
      lock.lock();
      if (timed_out) return pred();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace quorel::base
