// The operations that other threads hand to a status-bar kit's main loop, and the callers that
// wait for them. A kit gives it the way to schedule a function on its loop (an idle source, a
// main-thread selector); a caller waits until its operation is done or the loop has ended. Once
// the loop has ended nothing queued runs and nobody waits.
//
// Ownership: made with std::make_shared and shared by the kit and every call it has scheduled,
// so a call that reaches the loop after the kit has gone finds it ended.
// Threading: every member may be called from any thread; operations run on the loop's thread,
// the one that made the object.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "base/core/mutex.h"

namespace quorel::desktop {

class MainLoopCalls : public std::enable_shared_from_this<MainLoopCalls> {
 public:
  // Arranges for `run` to be called once on the loop's thread. The loop may also drop `run`
  // uncalled when it ends; Pending() counts it until then.
  using Schedule = std::function<void(std::function<void()> run)>;

  explicit MainLoopCalls(Schedule schedule);
  MainLoopCalls(const MainLoopCalls&) = delete;
  MainLoopCalls& operator=(const MainLoopCalls&) = delete;

  // Carries `operation` out on the loop's thread (at once when called there) and returns when it
  // is done, or at once when the loop has ended.
  void CallAndWait(std::function<void()> operation);
  // Queues `operation` for the loop without waiting; nothing once the loop has ended.
  void Post(std::function<void()> operation);

  // Releases the waiting callers; from here on nothing queued runs.
  void End();
  [[nodiscard]] bool Ended() const;
  // Scheduled functions that the loop has neither called nor dropped yet.
  [[nodiscard]] std::size_t Pending() const;

 private:
  struct Call {
    std::function<void()> operation;
    bool done = false;  // guarded by the MainLoopCalls' mu_
  };
  // Decrements the pending count when the last copy of the scheduled function goes.
  struct PendingMark;

  std::shared_ptr<Call> Queue(std::function<void()> operation);
  void Carry(Call& call);

  const Schedule schedule_;
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  mutable base::Mutex mu_;
  base::CondVar changed_;
  bool ended_ QUOREL_GUARDED_BY(mu_) = false;
  std::size_t pending_ QUOREL_GUARDED_BY(mu_) = 0;
};

}  // namespace quorel::desktop
