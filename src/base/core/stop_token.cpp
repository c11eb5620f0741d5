#include "base/core/stop_token.h"

#include <atomic>
#include <thread>

#include "base/core/mutex.h"

namespace quorel::base {

namespace internal {

struct StopState {
  Mutex mutex;
  CondVar callback_done;
  std::atomic<bool> stopped{false};  // written under mutex, read without it
  // The callbacks still waiting to run, linked through their prev_ and next_, which this mutex
  // guards too.
  StopCallback* head QUOREL_GUARDED_BY(mutex) = nullptr;
  StopCallback* running QUOREL_GUARDED_BY(mutex) = nullptr;  // the callback being run now, if any
  std::thread::id stopping_thread QUOREL_GUARDED_BY(mutex);  // the thread running the callbacks

  void Unlink(StopCallback* callback) QUOREL_REQUIRES(mutex) {
    if (callback->prev_) callback->prev_->next_ = callback->next_;
    if (callback->next_) callback->next_->prev_ = callback->prev_;
    if (head == callback) head = callback->next_;
    callback->prev_ = callback->next_ = nullptr;
    callback->registered_ = false;
  }

  bool RequestStop() {
    MutexLock lock(mutex);
    if (stopped.load(std::memory_order_relaxed)) return false;
    stopped.store(true, std::memory_order_release);
    stopping_thread = std::this_thread::get_id();
    while (head) {
      StopCallback* callback = head;
      Unlink(callback);
      running = callback;
      lock.Unlock();
      callback->callback_();
      lock.Lock();
      running = nullptr;
      callback_done.NotifyAll();
    }
    return true;
  }
};

}  // namespace internal

bool StopToken::StopRequested() const noexcept {
  return state_ && state_->stopped.load(std::memory_order_acquire);
}

StopSource::StopSource() : state_(std::make_shared<internal::StopState>()) {}

bool StopSource::RequestStop() const { return state_->RequestStop(); }

bool StopSource::StopRequested() const noexcept { return GetToken().StopRequested(); }

StopCallback::StopCallback(const StopToken& token, std::function<void()> callback)
    : state_(token.state_), callback_(std::move(callback)) {
  if (!state_) return;
  {
    const MutexLock lock(state_->mutex);
    if (!state_->stopped.load(std::memory_order_relaxed)) {
      next_ = state_->head;
      if (next_) next_->prev_ = this;
      state_->head = this;
      registered_ = true;
      return;
    }
  }
  callback_();
}

StopCallback::~StopCallback() {
  if (!state_) return;
  const MutexLock lock(state_->mutex);
  if (registered_) {
    state_->Unlink(this);
    return;
  }
  // Already taken by a stop request: wait for the callback unless this very thread runs it.
  if (state_->stopping_thread == std::this_thread::get_id()) return;
  while (state_->running == this) state_->callback_done.Wait(state_->mutex);
}

}  // namespace quorel::base
