/*
 * Checks how the end of a context spreads and is observed. Scopes form a tree in which an end
 * travels from parent to children, never upwards, and the first end fixes the reason. Waiting
 * threads and registered callbacks learn of it too.
 */
#include "base/core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/joining_thread.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancellingParentEndsChildrenButNotTheOtherWayRound) {
  CancelScope parent(Context::Background());
  CancelScope child(parent.GetContext());
  CancelScope grandchild(child.GetContext());
  CancelScope sibling(parent.GetContext());

  // Ending one child must leave its parent and the other child running, which is checked before
  // the parent itself is cancelled.
  sibling.Cancel();
  EXPECT_TRUE(sibling.GetContext().Done());
  EXPECT_FALSE(parent.GetContext().Done());
  EXPECT_FALSE(child.GetContext().Done());

  parent.Cancel();
  EXPECT_TRUE(child.GetContext().Done());
  EXPECT_TRUE(grandchild.GetContext().Done());
  ASSERT_TRUE(grandchild.GetContext().Err().has_value());
  EXPECT_TRUE(grandchild.GetContext().Err()->IsCancellation());
}

TEST(ContextTest, ExpiredScopeReportsDeadlineToItsChildren) {
  CancelScope scope(Context::Background());
  CancelScope child(scope.GetContext());
  scope.Expire();
  scope.Cancel();  // the first end decides the reason
  ASSERT_TRUE(child.GetContext().Err().has_value());
  EXPECT_EQ(child.GetContext().Err()->Message(), "context deadline exceeded");
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  CancelScope parent(Context::Background());
  parent.Cancel();
  // The child is made after the parent ended, so it must take over the existing end rather than
  // wait for a new signal.
  CancelScope child(parent.GetContext());
  EXPECT_TRUE(child.GetContext().Done());
}

TEST(ContextTest, DestroyingScopeCancelsItsContext) {
  std::optional<Context> kept;
  {
    CancelScope scope(Context::Background());
    // The copy outlives the scope, so a waiter still holding it sees the context end instead of
    // hanging.
    kept = scope.GetContext();
  }
  EXPECT_TRUE(kept->Done());
}

TEST(ContextTest, WaitReturnsOnCancelFromAnotherThreadAndTimesOutOtherwise) {
  CancelScope scope(Context::Background());
  EXPECT_FALSE(scope.GetContext().WaitFor(10ms));
  JoiningThread canceller([&] { scope.Cancel(); });
  EXPECT_TRUE(scope.GetContext().WaitFor(60s));
}

TEST(ContextTest, CallbacksRunOnceAndNotAfterDeregistration) {
  CancelScope scope(Context::Background());
  std::atomic<int> fired = 0;
  std::atomic<int> deregistered_fired = 0;
  auto kept = scope.GetContext().OnCancel([&] { ++fired; });
  {
    // The handle dies at the closing brace, which deregisters the callback before the cancel;
    // `kept` stays alive, so its callback still runs.
    auto dropped = scope.GetContext().OnCancel([&] { ++deregistered_fired; });
  }
  scope.Cancel();
  scope.Cancel();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(deregistered_fired.load(), 0);

  int late = 0;
  auto immediate = scope.GetContext().OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already ended: runs at once
}

}  // namespace
}  // namespace quorel::base
