// A bounded, closable queue between tasks, shared by its producers and consumers through a
// std::shared_ptr. Sends never block: a full or closed channel refuses the value. A consumer
// waits for the first of: a value, the channel closing, its context ending, a deadline; a task
// that waits on several channels, signals and a context at once uses Select (select.h).
//
// Threading: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/core/context.h"
#include "base/core/mutex.h"
#include "base/core/select_waiter.h"

namespace quorel::base {

template <class T>
struct Received {
  enum class Status { kValue, kClosed, kCancelled, kTimedOut };
  Status status;
  std::optional<T> value;  // set exactly when status == value
};

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues the value unless the channel is full or closed; never waits.
  bool TrySend(T value) {
    std::vector<std::shared_ptr<SelectWaiter>> waiters;
    {
      const MutexLock lock(mutex_);
      if (closed_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(value));
      waiters = waiters_;
    }
    changed_.NotifyAll();
    for (const auto& waiter : waiters) waiter->Notify();
    return true;
  }

  // Takes the oldest queued value without waiting. Values queued before Close() are still
  // delivered after it.
  std::optional<T> TryReceive() {
    const MutexLock lock(mutex_);
    return TakeLocked();
  }

  // Waits for a value; queued values win over a closed channel, a live context and the
  // deadline. Returns cancelled once ctx has ended and nothing is queued.
  Received<T> Receive(const Context& ctx, std::optional<TimePoint> deadline = std::nullopt) {
    auto registration = ctx.OnCancel([this] {
      const MutexLock lock(mutex_);
      changed_.NotifyAll();
    });
    const MutexLock lock(mutex_);
    for (;;) {
      if (auto value = TakeLocked()) return {Received<T>::Status::kValue, std::move(value)};
      if (closed_) return {Received<T>::Status::kClosed, std::nullopt};
      if (ctx.Done()) return {Received<T>::Status::kCancelled, std::nullopt};
      if (deadline) {
        if (!changed_.WaitUntil(mutex_, *deadline) && queue_.empty() && !closed_ && !ctx.Done()) {
          return {Received<T>::Status::kTimedOut, std::nullopt};
        }
      } else {
        changed_.Wait(mutex_);
      }
    }
  }

  // Refuses further sends and wakes every waiting consumer. Idempotent.
  void Close() {
    std::vector<std::shared_ptr<SelectWaiter>> waiters;
    {
      const MutexLock lock(mutex_);
      closed_ = true;
      waiters = waiters_;
    }
    changed_.NotifyAll();
    for (const auto& waiter : waiters) waiter->Notify();
  }

  [[nodiscard]] bool Closed() const {
    const MutexLock lock(mutex_);
    return closed_;
  }

  [[nodiscard]] std::size_t size() const {
    const MutexLock lock(mutex_);
    return queue_.size();
  }

  // For Select: `waiter` is notified after every send and on close until it is removed.
  void AddWaiter(std::shared_ptr<SelectWaiter> waiter) {
    const MutexLock lock(mutex_);
    waiters_.push_back(std::move(waiter));
  }
  void RemoveWaiter(const SelectWaiter* waiter) {
    const MutexLock lock(mutex_);
    std::erase_if(waiters_, [waiter](const auto& entry) { return entry.get() == waiter; });
  }

 private:
  std::optional<T> TakeLocked() QUOREL_REQUIRES(mutex_) {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    return value;
  }

  const std::size_t capacity_;
  mutable Mutex mutex_;
  CondVar changed_;
  std::deque<T> queue_ QUOREL_GUARDED_BY(mutex_);
  bool closed_ QUOREL_GUARDED_BY(mutex_) = false;
  // Notified outside mutex_: a waiter's lock is never taken under it.
  std::vector<std::shared_ptr<SelectWaiter>> waiters_ QUOREL_GUARDED_BY(mutex_);
};

}  // namespace quorel::base
