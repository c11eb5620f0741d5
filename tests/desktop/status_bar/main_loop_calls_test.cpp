/*
 * Checks how calls made on one thread are carried out on a main loop's thread, and what becomes of
 * them when the loop pauses, ends or drops its queue. A scheduled call passes from MainLoopCalls
 * into the fake loop's queue, and the loop thread takes it out and runs it. Pausing the loop holds
 * calls in the queue, so a test can look at Pending() before any of them runs.
 */
#include "desktop/status_bar/main_loop_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core/joining_thread.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using quorel::testing::WaitUntil;

// A main loop of the test's own: its thread makes the MainLoopCalls and carries out what is
// scheduled, while `running`; what is still queued when the loop goes is dropped uncalled.
class FakeLoop {
 public:
  FakeLoop() {
    std::promise<std::shared_ptr<MainLoopCalls>> made;
    auto future = made.get_future();
    thread_ = base::JoiningThread([this, &made] {
      // The object is created on the loop thread, and the constructor waits for it through the
      // future, so Calls() is usable as soon as the loop is constructed.
      made.set_value(std::make_shared<MainLoopCalls>([this](std::function<void()> run) {
        const std::lock_guard lock(mu_);
        queue_.push_back(std::move(run));
      }));
      // Set before the first queued call is taken, so a test that has waited for a call can
      // compare thread ids.
      loop_thread_ = std::this_thread::get_id();
      while (!stop_) {
        std::function<void()> next;
        {
          const std::lock_guard lock(mu_);
          if (running_ && !queue_.empty()) {
            next = std::move(queue_.front());
            queue_.pop_front();
          }
        }
        if (next) {
          // Called with mu_ released, because the call may schedule another one, which locks mu_
          // again.
          next();
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
    calls_ = future.get();
  }
  ~FakeLoop() {
    // The loop thread leaves its cycle only when it sees stop_, so this comes before the thread is
    // given up.
    stop_ = true;
    thread_ = base::JoiningThread();
  }

  [[nodiscard]] MainLoopCalls& Calls() const { return *calls_; }
  void SetRunning(bool running) {
    const std::lock_guard lock(mu_);
    running_ = running;
  }
  // Drops everything queued without calling it, as a loop that ends does.
  void DropQueued() {
    // Declared before the lock and so destroyed after it: the dropped closures are destroyed with
    // mu_ free.
    std::deque<std::function<void()>> dropped;
    const std::lock_guard lock(mu_);
    dropped.swap(queue_);
  }
  [[nodiscard]] std::thread::id LoopThread() const { return loop_thread_; }

 private:
  std::shared_ptr<MainLoopCalls> calls_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool running_ = true;                      // guarded by mu_
  std::atomic<bool> stop_ = false;
  std::atomic<std::thread::id> loop_thread_;
  base::JoiningThread thread_;
};

TEST(MainLoopCallsTest, ACallFromAnotherThreadRunsOnTheLoopAndIsWaitedFor) {
  FakeLoop loop;
  std::thread::id ran_on;
  bool nested_ran = false;
  loop.Calls().CallAndWait([&] {
    ran_on = std::this_thread::get_id();
    // Made on the loop's thread, a call runs at once: waiting there would never end.
    loop.Calls().CallAndWait([&] { nested_ran = true; });
  });
  EXPECT_EQ(ran_on, loop.LoopThread());
  EXPECT_TRUE(nested_ran);
  // The loop holds the closure for a moment after running it, so the count is polled instead of
  // read once.
  EXPECT_TRUE(WaitUntil([&] { return loop.Calls().Pending() == 0; }));
}

TEST(MainLoopCallsTest, EndReleasesTheWaitingCallersAndNothingQueuedRunsAfterIt) {
  FakeLoop loop;
  loop.SetRunning(false);
  std::atomic<bool> ran = false;
  auto waiting = std::async(std::launch::async, [&] { loop.Calls().CallAndWait([&] { ran = true; }); });
  ASSERT_TRUE(WaitUntil([&] { return loop.Calls().Pending() == 1; }));
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "the caller waits for the loop";

  loop.Calls().End();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  // The call from before End() is still queued; the resumed loop takes it out, which brings the
  // count to zero, but its body must not run.
  loop.SetRunning(true);
  EXPECT_TRUE(WaitUntil([&] { return loop.Calls().Pending() == 0; }));
  EXPECT_FALSE(ran);

  loop.Calls().Post([&] { ran = true; });
  // Once ended, this returns without running anything; if it waited, the test would hang here.
  loop.Calls().CallAndWait([&] { ran = true; });
  EXPECT_EQ(loop.Calls().Pending(), 0u) << "nothing is scheduled once the loop has ended";
  EXPECT_FALSE(ran);
}

TEST(MainLoopCallsTest, PendingCountsScheduledCallsUntilTheLoopRunsOrDropsThem) {
  FakeLoop loop;
  loop.SetRunning(false);
  std::atomic<int> runs = 0;
  loop.Calls().Post([&] { ++runs; });
  loop.Calls().Post([&] { ++runs; });
  EXPECT_EQ(loop.Calls().Pending(), 2u);
  loop.DropQueued();
  EXPECT_EQ(loop.Calls().Pending(), 0u);
  loop.Calls().Post([&] { ++runs; });
  loop.SetRunning(true);
  EXPECT_TRUE(WaitUntil([&] { return loop.Calls().Pending() == 0; }));
  // Three calls were posted; the two dropped ones never ran.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorel::desktop
