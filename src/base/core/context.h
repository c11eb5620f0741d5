// A cancellation tree. A Context is a cheap, copyable handle to shared state; every copy sees
// the same cancellation. Children end when their parent ends. Callbacks registered with
// OnCancel run once, on the thread that cancels, which is how blocked I/O is woken at once.
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/core/error.h"
#include "base/core/stop_token.h"
#include "base/core/time.h"

namespace quorel::base {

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
  [[nodiscard]] static Context Background();

  [[nodiscard]] bool Done() const noexcept;
  // Error::Cancelled() (or Error::DeadlineExceeded()) once done, nullopt before.
  [[nodiscard]] std::optional<Error> Err() const;

  // Block until the context ends, or until the deadline / duration passes. Return Done().
  bool WaitUntil(TimePoint deadline) const;
  bool WaitFor(Duration duration) const { return WaitUntil(Clock::now() + duration); }
  void Wait() const;

  // Runs `callback` once when the context ends; at once, on this thread, if it already has.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> callback) const;

 private:
  friend class CancelScope;
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Owns a child context: the child ends when the parent does, when Cancel() is called, or when
// the scope is destroyed (like a deferred cancel). Movable, not copyable.
class CancelScope {
 public:
  explicit CancelScope(const Context& parent);
  CancelScope(CancelScope&&) noexcept = default;
  CancelScope& operator=(CancelScope&& other) noexcept;
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope();

  [[nodiscard]] const Context& GetContext() const noexcept { return context_; }
  // Ends the child context and its descendants with Error::Cancelled(). Idempotent.
  void Cancel() const;
  // Ends it with Error::DeadlineExceeded() instead; for callers that enforce a time limit.
  void Expire() const;

 private:
  Context context_;
};

}  // namespace quorel::base
