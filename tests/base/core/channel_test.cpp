/*
 * Checks a bounded channel's two sides: sending never waits and fails when the queue is full or
 * closed, while receiving waits for a value, a close, a deadline or a cancelled context.
 */
#include "base/core/channel.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/core/context.h"
#include "base/core/joining_thread.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BoundedNonBlockingSendAndCloseKeepsQueuedValues) {
  Channel<int> channel(2);
  EXPECT_TRUE(channel.TrySend(1));
  EXPECT_TRUE(channel.TrySend(2));
  EXPECT_FALSE(channel.TrySend(3));
  channel.Close();
  channel.Close();
  EXPECT_FALSE(channel.TrySend(4));
  auto background = Context::Background();
  EXPECT_EQ(channel.Receive(background).value, 1);
  // Closing stops new sends but leaves 2 queued; kClosed appears only once the queue is drained.
  EXPECT_EQ(channel.TryReceive(), 2);
  EXPECT_EQ(channel.Receive(background).status, Received<int>::Status::kClosed);
}

TEST(ChannelTest, ReceiveEndsOnDeadlineCancellationOrValue) {
  Channel<int> channel(1);
  CancelScope scope(Context::Background());
  auto timed = channel.Receive(scope.GetContext(), Clock::now() + 5ms);
  EXPECT_EQ(timed.status, Received<int>::Status::kTimedOut);

  // The channel is empty with room for one, so the send succeeds whether it runs before or during
  // the wait.
  JoiningThread sender([&] { channel.TrySend(7); });
  auto got = channel.Receive(scope.GetContext(), Clock::now() + 60s);
  ASSERT_EQ(got.status, Received<int>::Status::kValue);
  EXPECT_EQ(*got.value, 7);

  JoiningThread canceller([&] { scope.Cancel(); });
  EXPECT_EQ(channel.Receive(scope.GetContext()).status, Received<int>::Status::kCancelled);
}

}  // namespace
}  // namespace quorel::base
