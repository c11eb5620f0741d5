// A condition variable whose waits also end when a stop is requested: the stop-token waits of the
// standard library's general condition variable, which Apple's libc++ offers only in its
// experimental mode.
//
// Use it as a condition variable over a base::Mutex: change the waited-for state with the mutex
// held, then call NotifyOne/NotifyAll (with or without it held). A wait is one step, written in a
// loop over the condition at the call site, where the thread-safety analysis sees the mutex held:
//
//   base::MutexLock lock(mu_);
//   while (!ready_) {
//     if (!condition_.WaitUntil(mu_, stop, deadline)) break;
//   }
//
// Threading: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/core/mutex.h"
#include "base/core/stop_token.h"
#include "base/core/time.h"

namespace quorel::base {

class StoppableCondition {
 public:
  void NotifyOne() {
    const std::lock_guard lock(mutex_);
    condition_.notify_one();
  }
  void NotifyAll() {
    const std::lock_guard lock(mutex_);
    condition_.notify_all();
  }

  // Gives `mu` up until a notification, a stop request or `deadline`, then holds it again.
  // False when a stop was requested or the deadline has passed; wakeups may be spurious.
  // `mu` is released only while mutex_ is held, and every notification takes mutex_, so a change
  // made under `mu` after the caller checked its condition cannot be missed.
  bool WaitUntil(Mutex& mu, const StopToken& stop, TimePoint deadline = TimePoint::max())
      QUOREL_REQUIRES(mu) {
    const StopCallback wake(stop, [this] { NotifyAll(); });
    std::unique_lock inner(mutex_);
    if (stop.StopRequested()) return false;
    mu.Unlock();
    bool timed_out = false;
    if (deadline == TimePoint::max()) {
      condition_.wait(inner);
    } else {
      timed_out = condition_.wait_until(inner, deadline) == std::cv_status::timeout;
    }
    inner.unlock();
    mu.Lock();
    return !timed_out && !stop.StopRequested();
  }

 private:
  // Only ever held briefly around a notification or the hand-over of the caller's mutex.
  std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace quorel::base
