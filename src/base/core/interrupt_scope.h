// Turns an interrupt (SIGINT) or a termination request (SIGTERM) into the cancellation of a
// context. The first signal cancels; later ones are taken and have no further effect.
//
// Construct it on the main thread before other threads start: it blocks both signals for the
// calling thread, so every thread started afterwards inherits the block and a watcher thread
// takes them with sigwait. The signals stay blocked after destruction, so one that arrives while
// the process is ending cannot kill it by its default action.
#pragma once

#include <thread>

#include "base/core/context.h"
#include "base/core/joining_thread.h"

namespace quorel::base {

class InterruptScope {
 public:
  explicit InterruptScope(const Context& parent);
  // Stops the watcher thread and cancels the context.
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Ends on the first signal, when the parent ends, or when the scope is destroyed.
  [[nodiscard]] const Context& GetContext() const noexcept { return scope_.GetContext(); }

 private:
  CancelScope scope_;
  JoiningThread watcher_;
};

}  // namespace quorel::base
