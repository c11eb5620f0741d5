#include "base/core/stop_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/core/mutex.h"
#include "base/core/stoppable_condition.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

TEST(StopTokenTest, OnlyTheFirstRequestCountsAndRunsEachCallbackOnce) {
  StopSource source;
  int runs = 0;
  const StopCallback first(source.GetToken(), [&] { ++runs; });
  const StopCallback second(source.GetToken(), [&] { ++runs; });
  EXPECT_FALSE(source.GetToken().StopRequested());
  EXPECT_TRUE(source.RequestStop());
  EXPECT_FALSE(source.RequestStop());
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(source.GetToken().StopRequested());
}

TEST(StopTokenTest, CallbackRegisteredAfterTheRequestRunsAtOnceAndDeregisteredOneNever) {
  StopSource source;
  int runs = 0;
  {
    const StopCallback gone(source.GetToken(), [&] { runs += 10; });
  }
  source.RequestStop();
  const StopCallback late(source.GetToken(), [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(StopTokenTest, DefaultTokenIsNeverStopped) {
  const StopToken token;
  bool ran = false;
  const StopCallback callback(token, [&] { ran = true; });
  EXPECT_FALSE(token.StopRequested());
  EXPECT_FALSE(ran);
}

TEST(StopTokenTest, DestroyingWaitsForTheCallbackRunningOnAnotherThread) {
  StopSource source;
  std::latch entered(1);
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  auto callback = std::make_unique<StopCallback>(source.GetToken(), [&] {
    entered.count_down();
    while (!release.load()) std::this_thread::yield();
    finished.store(true);
  });
  JoiningThread stopper([&] { source.RequestStop(); });
  entered.wait();
  JoiningThread releaser([&] {
    std::this_thread::sleep_for(20ms);  // gives the destructor time to be waiting
    release.store(true);
  });
  callback.reset();
  EXPECT_TRUE(finished.load());
}

TEST(StopTokenTest, CallbackMayDestroyItsOwnRegistration) {
  StopSource source;
  std::optional<StopCallback> callback;
  callback.emplace(source.GetToken(), [&] { callback.reset(); });
  source.RequestStop();
  EXPECT_FALSE(callback.has_value());
}

TEST(JoiningThreadTest, DestructionRequestsStopAndJoins) {
  std::atomic<bool> saw_stop{false};
  {
    const JoiningThread thread([&](const StopToken& stop) {
      while (!stop.StopRequested()) std::this_thread::yield();
      saw_stop.store(true);
    });
  }
  EXPECT_TRUE(saw_stop.load());
}

TEST(JoiningThreadTest, MoveAssignmentStopsTheThreadItReplaces) {
  std::atomic<int> stopped{0};
  const auto until_stopped = [&](const StopToken& stop) {
    while (!stop.StopRequested()) std::this_thread::yield();
    ++stopped;
  };
  JoiningThread thread(until_stopped);
  thread = JoiningThread(until_stopped);
  EXPECT_EQ(stopped.load(), 1);
  thread.RequestStop();
  thread.Join();
  EXPECT_EQ(stopped.load(), 2);
}

class StoppableConditionTest : public ::testing::Test {
 protected:
  Mutex mutex_;
  StoppableCondition condition_;
  bool ready_ QUOREL_GUARDED_BY(mutex_) = false;

  // Waits until ready_ or a stop; returns ready_ as it is then.
  bool WaitReady(const StopToken& stop, TimePoint deadline = TimePoint::max()) {
    const MutexLock lock(mutex_);
    while (!ready_) {
      if (!condition_.WaitUntil(mutex_, stop, deadline)) break;
    }
    return ready_;
  }
};

TEST_F(StoppableConditionTest, WaitEndsOnNotificationOrStop) {
  StopSource source;
  std::atomic<int> outcome{-1};
  JoiningThread waiter([&] { outcome.store(WaitReady(source.GetToken()) ? 1 : 0); });
  {
    const MutexLock lock(mutex_);
    ready_ = true;
  }
  condition_.NotifyAll();
  waiter.Join();
  EXPECT_EQ(outcome.load(), 1);

  {
    const MutexLock lock(mutex_);
    ready_ = false;
  }
  outcome.store(-1);
  JoiningThread stopped_waiter([&] { outcome.store(WaitReady(source.GetToken()) ? 1 : 0); });
  source.RequestStop();
  stopped_waiter.Join();
  EXPECT_EQ(outcome.load(), 0);
}

TEST_F(StoppableConditionTest, WaitUntilEndsAtTheDeadlineHoldingTheMutex) {
  const StopSource source;
  const MutexLock lock(mutex_);
  const TimePoint start = Clock::now();
  EXPECT_FALSE(condition_.WaitUntil(mutex_, source.GetToken(), start + 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
  // Held again: the analysis knows it, and another thread could not have changed ready_.
  ready_ = true;
}

TEST_F(StoppableConditionTest, NoWakeUpIsLostUnderManyRounds) {
  // A waiter and a notifier hand a flag back and forth; a lost notification stalls its round
  // until the deadline, and the rounds then fall short.
  constexpr int kRounds = 2000;
  const TimePoint deadline = Clock::now() + 60s;
  const StopSource source;
  std::atomic<int> waiter_rounds = 0;
  JoiningThread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      const MutexLock lock(mutex_);
      while (!ready_) {
        if (!condition_.WaitUntil(mutex_, source.GetToken(), deadline)) return;
      }
      ready_ = false;
      ++waiter_rounds;
      condition_.NotifyAll();
    }
  });
  int rounds = 0;
  bool stalled = false;
  while (rounds < kRounds && !stalled) {
    const MutexLock lock(mutex_);
    ready_ = true;
    condition_.NotifyAll();
    while (ready_ && !stalled) stalled = !condition_.WaitUntil(mutex_, source.GetToken(), deadline);
    if (!stalled) ++rounds;
  }
  source.RequestStop();
  waiter.Join();
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(waiter_rounds.load(), kRounds);
}

}  // namespace
}  // namespace quorel::base
