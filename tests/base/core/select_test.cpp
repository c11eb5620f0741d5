#include "base/core/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/core/channel.h"
#include "base/core/context.h"
#include "base/core/rendezvous.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

TEST(SelectTest, TakesAQueuedValueAndRunsItsHandler) {
  Channel<std::string> texts(4);
  Channel<int> numbers(4);
  ASSERT_TRUE(texts.TrySend("first"));
  ASSERT_TRUE(texts.TrySend("second"));
  std::string seen;
  const std::size_t chosen =
      Select({OnValue(numbers, [](int) { FAIL(); }), OnValue(texts, [&](std::string text) { seen = text; })});
  EXPECT_EQ(chosen, 1U);
  EXPECT_EQ(seen, "first");
  EXPECT_EQ(texts.size(), 1U);
}

TEST(SelectTest, WakesForAValueSentWhileItWaits) {
  Channel<int> numbers(1);
  const CancelScope never(Context::Background());
  std::thread sender([&] {
    while (numbers.size() == 0 && !numbers.TrySend(7)) std::this_thread::yield();
  });
  int seen = 0;
  Select({OnDone(never.GetContext(), [] { FAIL(); }), OnValue(numbers, [&](int n) { seen = n; })});
  sender.join();
  EXPECT_EQ(seen, 7);
}

TEST(SelectTest, EndsWhenTheContextEnds) {
  Channel<int> numbers(1);
  const CancelScope scope(Context::Background());
  std::thread canceller([&] { scope.Cancel(); });
  bool ended = false;
  EXPECT_EQ(
      Select({OnValue(numbers, [](int) { FAIL(); }), OnDone(scope.GetContext(), [&] { ended = true; })}), 1U);
  canceller.join();
  EXPECT_TRUE(ended);
}

TEST(SelectTest, ASignalReachesOnlyAWaitingSelect) {
  Rendezvous clicks;
  EXPECT_FALSE(clicks.TryDeliver()) << "nobody waits";

  std::atomic<bool> delivered = false;
  std::thread clicker([&] {
    while (!clicks.TryDeliver()) std::this_thread::yield();
    delivered = true;
  });
  bool clicked = false;
  Select({OnSignal(clicks, [&] { clicked = true; })});
  clicker.join();
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(clicks.TryDeliver()) << "the select has returned";
}

// Every signal the sender saw accepted must be the case the select chose, even when values
// are ready at the same moment: a claim is never taken and then dropped. The channel holds one
// value, so the select keeps waiting again; the rounds go on until signals really raced.
TEST(SelectTest, AnAcceptedSignalIsNeverLostToAReadyValue) {
  Rendezvous clicks;
  Channel<int> numbers(1);
  std::atomic<int> accepted = 0;
  std::atomic<bool> stop = false;
  std::thread clicker([&] {
    while (!stop) {
      if (clicks.TryDeliver()) ++accepted;
      (void)numbers.TrySend(1);
    }
  });
  int signals = 0;
  for (int round = 0; round < 2000 || signals < 50; ++round) {
    Select({OnSignal(clicks, [&] { ++signals; }), OnValue(numbers, [](int) {})});
  }
  stop = true;
  clicker.join();
  EXPECT_EQ(signals, accepted.load());
}

TEST(SelectTest, ReadySourcesHaveNoPriority) {
  Channel<int> first(1000);
  Channel<int> second(1000);
  int from_first = 0;
  int from_second = 0;
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(first.size() > 0 || first.TrySend(i));
    ASSERT_TRUE(second.size() > 0 || second.TrySend(i));
    Select({OnValue(first, [&](int) { ++from_first; }), OnValue(second, [&](int) { ++from_second; })});
  }
  // Either side losing every one of 400 fair draws has a chance of 2^-399.
  EXPECT_GT(from_first, 0);
  EXPECT_GT(from_second, 0);
}

}  // namespace
}  // namespace quorel::base
