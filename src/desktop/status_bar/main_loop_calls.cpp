#include "desktop/status_bar/main_loop_calls.h"

#include <utility>

namespace quorel::desktop {

struct MainLoopCalls::PendingMark {
  explicit PendingMark(std::shared_ptr<MainLoopCalls> calls) : calls(std::move(calls)) {}
  PendingMark(const PendingMark&) = delete;
  PendingMark& operator=(const PendingMark&) = delete;
  ~PendingMark() {
    {
      const base::MutexLock lock(calls->mu_);
      --calls->pending_;
    }
    calls->changed_.NotifyAll();
  }
  const std::shared_ptr<MainLoopCalls> calls;
};

MainLoopCalls::MainLoopCalls(Schedule schedule) : schedule_(std::move(schedule)) {}

void MainLoopCalls::CallAndWait(std::function<void()> operation) {
  if (std::this_thread::get_id() == loop_thread_) {
    if (!Ended()) operation();
    return;
  }
  const auto call = Queue(std::move(operation));
  if (call == nullptr) return;
  const base::MutexLock lock(mu_);
  while (!call->done && !ended_) changed_.Wait(mu_);
}

void MainLoopCalls::Post(std::function<void()> operation) { static_cast<void>(Queue(std::move(operation))); }

void MainLoopCalls::End() {
  {
    const base::MutexLock lock(mu_);
    ended_ = true;
  }
  changed_.NotifyAll();
}

bool MainLoopCalls::Ended() const {
  const base::MutexLock lock(mu_);
  return ended_;
}

std::size_t MainLoopCalls::Pending() const {
  const base::MutexLock lock(mu_);
  return pending_;
}

std::shared_ptr<MainLoopCalls::Call> MainLoopCalls::Queue(std::function<void()> operation) {
  auto call = std::make_shared<Call>(std::move(operation));
  {
    const base::MutexLock lock(mu_);
    if (ended_) return nullptr;
    ++pending_;
  }
  auto mark = std::make_shared<PendingMark>(shared_from_this());
  schedule_([mark = std::move(mark), call] { mark->calls->Carry(*call); });
  return call;
}

void MainLoopCalls::Carry(Call& call) {
  if (Ended()) return;
  call.operation();
  {
    const base::MutexLock lock(mu_);
    call.done = true;
  }
  changed_.NotifyAll();
}

}  // namespace quorel::desktop
