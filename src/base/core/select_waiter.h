// The meeting point of one Select call and the sources it listens to (select.h). A source
// calls Notify() when something may have become ready, or Claim() to hand the waiting Select a
// signal directly; the Select decides under the same lock, so a claim either reaches it or fails.
//
// Threading: every member may be called from any thread; the lock is never held while another
// lock is taken.
#pragma once

#include <cstddef>
#include <optional>

#include "base/core/mutex.h"

namespace quorel::base {

class SelectWaiter {
 public:
  // Wakes the Select so that it looks at its sources again.
  void Notify() {
    { const MutexLock lock(mu_); }
    changed_.NotifyAll();
  }

  // Hands case `index` to the Select when it is waiting and nothing was handed to it yet.
  // False when it is not waiting (the signal is then the caller's to drop).
  bool Claim(std::size_t index) {
    {
      const MutexLock lock(mu_);
      if (!waiting_ || claimed_) return false;
      claimed_ = index;
    }
    changed_.NotifyAll();
    return true;
  }

 private:
  friend class SelectLoop;

  Mutex mu_;
  CondVar changed_;
  bool waiting_ QUOREL_GUARDED_BY(mu_) = false;  // true while claims are accepted
  std::optional<std::size_t> claimed_ QUOREL_GUARDED_BY(mu_);
};

}  // namespace quorel::base
