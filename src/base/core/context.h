// A cancellation tree. A Context is a cheap, copyable handle to shared state; every copy sees
// the same cancellation. Children end when their parent ends. Callbacks registered with
// on_cancel run once, on the thread that cancels, which is how blocked I/O is woken at once.
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/core/error.h"
#include "base/core/stop_token.h"

namespace quorel::base {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Keeps a callback registered while it lives. Destroying it deregisters the callback and, if
// the callback is running on another thread at that moment, waits until it has finished, so
// whatever the callback touches may be destroyed right after.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  explicit CancelRegistration(std::unique_ptr<StopCallback> callback) : callback_(std::move(callback)) {}

 private:
  std::unique_ptr<StopCallback> callback_;
};

class Context {
 public:
  // A context that nothing cancels but a CancelScope derived from it.
  [[nodiscard]] static Context background();

  [[nodiscard]] bool done() const noexcept;
  // Error::cancelled() (or deadline_exceeded()) once done, nullopt before.
  [[nodiscard]] std::optional<Error> err() const;

  // Block until the context ends, or until the deadline / duration passes. Return done().
  bool wait_until(TimePoint deadline) const;
  bool wait_for(Duration duration) const { return wait_until(Clock::now() + duration); }
  void wait() const;

  // Runs `callback` once when the context ends; at once, on this thread, if it already has.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

 private:
  friend class CancelScope;
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Owns a child context: the child ends when the parent does, when cancel() is called, or when
// the scope is destroyed (like a deferred cancel). Movable, not copyable.
class CancelScope {
 public:
  explicit CancelScope(const Context& parent);
  CancelScope(CancelScope&&) noexcept = default;
  CancelScope& operator=(CancelScope&& other) noexcept;
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope();

  [[nodiscard]] const Context& context() const noexcept { return context_; }
  // Ends the child context and its descendants with Error::cancelled(). Idempotent.
  void cancel() const;
  // Ends it with Error::deadline_exceeded() instead; for callers that enforce a time limit.
  void expire() const;

 private:
  Context context_;
};

}  // namespace quorel::base
