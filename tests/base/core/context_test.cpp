#include "base/core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/channel.h"
#include "base/core/joining_thread.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

TEST(ErrorTest, WrappingKeepsCancellationReachable) {
  Error wrapped = Error::wrap("outer", Error::wrap("inner", Error::cancelled()));
  EXPECT_EQ(wrapped.message(), "outer: inner: context canceled");
  EXPECT_TRUE(wrapped.is_cancellation());
  EXPECT_FALSE(Error::wrap("outer", Error("boom")).is_cancellation());
  EXPECT_FALSE(Error::deadline_exceeded().is_cancellation());
}

TEST(ContextTest, CancellingParentEndsChildrenButNotTheOtherWayRound) {
  CancelScope parent(Context::background());
  CancelScope child(parent.context());
  CancelScope grandchild(child.context());
  CancelScope sibling(parent.context());

  sibling.cancel();
  EXPECT_TRUE(sibling.context().done());
  EXPECT_FALSE(parent.context().done());
  EXPECT_FALSE(child.context().done());

  parent.cancel();
  EXPECT_TRUE(child.context().done());
  EXPECT_TRUE(grandchild.context().done());
  ASSERT_TRUE(grandchild.context().err().has_value());
  EXPECT_TRUE(grandchild.context().err()->is_cancellation());
}

TEST(ContextTest, ExpiredScopeReportsDeadlineToItsChildren) {
  CancelScope scope(Context::background());
  CancelScope child(scope.context());
  scope.expire();
  scope.cancel();  // the first end decides the reason
  ASSERT_TRUE(child.context().err().has_value());
  EXPECT_EQ(child.context().err()->message(), "context deadline exceeded");
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  CancelScope parent(Context::background());
  parent.cancel();
  CancelScope child(parent.context());
  EXPECT_TRUE(child.context().done());
}

TEST(ContextTest, DestroyingScopeCancelsItsContext) {
  std::optional<Context> kept;
  {
    CancelScope scope(Context::background());
    kept = scope.context();
  }
  EXPECT_TRUE(kept->done());
}

TEST(ContextTest, WaitReturnsOnCancelFromAnotherThreadAndTimesOutOtherwise) {
  CancelScope scope(Context::background());
  EXPECT_FALSE(scope.context().wait_for(10ms));
  JoiningThread canceller([&] { scope.cancel(); });
  EXPECT_TRUE(scope.context().wait_for(60s));
}

TEST(ContextTest, CallbacksRunOnceAndNotAfterDeregistration) {
  CancelScope scope(Context::background());
  std::atomic<int> fired = 0;
  std::atomic<int> deregistered_fired = 0;
  auto kept = scope.context().on_cancel([&] { ++fired; });
  {
    auto dropped = scope.context().on_cancel([&] { ++deregistered_fired; });
  }
  scope.cancel();
  scope.cancel();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(deregistered_fired.load(), 0);

  int late = 0;
  auto immediate = scope.context().on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already ended: runs at once
}

TEST(ChannelTest, BoundedNonBlockingSendAndCloseKeepsQueuedValues) {
  Channel<int> channel(2);
  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_FALSE(channel.try_send(3));
  channel.close();
  channel.close();
  EXPECT_FALSE(channel.try_send(4));
  auto background = Context::background();
  EXPECT_EQ(channel.receive(background).value, 1);
  EXPECT_EQ(channel.try_receive(), 2);
  EXPECT_EQ(channel.receive(background).status, Received<int>::Status::closed);
}

TEST(ChannelTest, ReceiveEndsOnDeadlineCancellationOrValue) {
  Channel<int> channel(1);
  CancelScope scope(Context::background());
  auto timed = channel.receive(scope.context(), Clock::now() + 5ms);
  EXPECT_EQ(timed.status, Received<int>::Status::timed_out);

  JoiningThread sender([&] { channel.try_send(7); });
  auto got = channel.receive(scope.context(), Clock::now() + 60s);
  ASSERT_EQ(got.status, Received<int>::Status::value);
  EXPECT_EQ(*got.value, 7);

  JoiningThread canceller([&] { scope.cancel(); });
  EXPECT_EQ(channel.receive(scope.context()).status, Received<int>::Status::cancelled);
}

}  // namespace
}  // namespace quorel::base
