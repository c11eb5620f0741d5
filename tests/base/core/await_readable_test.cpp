/*
 * Exercises AwaitReadable on a real pipe and PollTimeoutMs against the running clock. Each test
 * gets a fresh pipe, so it can make the read end ready by writing a byte or by closing the write
 * end, and can end a wait early by cancelling a scope.
 */
#include "base/core/await_readable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/core/descriptors.h"
#include "base/core/joining_thread.h"
#include "base/core/unique_fd.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

class AwaitReadableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_TRUE(MakePipe(ends));
    read_.Reset(ends[0]);
    write_.Reset(ends[1]);
  }
  void Put() { ASSERT_EQ(::write(write_.Get(), "x", 1), 1); }

  UniqueFd read_;
  UniqueFd write_;
};

TEST_F(AwaitReadableTest, TellsDataAHangUpAndTheDeadlineApart) {
  EXPECT_EQ(AwaitReadable(Context::Background(), read_.Get(), Clock::now() + 20ms), Readiness::kTimedOut);
  Put();
  EXPECT_EQ(AwaitReadable(Context::Background(), read_.Get(), Clock::now() + 10s), Readiness::kReadable);
  char byte;
  // The byte must be drained first, or the wait below would return for leftover data and prove
  // nothing about the hang-up.
  ASSERT_EQ(::read(read_.Get(), &byte, 1), 1);
  write_.Reset();
  EXPECT_EQ(AwaitReadable(Context::Background(), read_.Get(), Clock::now() + 10s), Readiness::kReadable);
}

TEST_F(AwaitReadableTest, CancellationWakesTheWaitAtOnce) {
  CancelScope scope(Context::Background());
  JoiningThread canceller([&] {
    static_cast<void>(Context::Background().WaitFor(20ms));
    scope.Cancel();
  });
  const TimePoint start = Clock::now();
  // With a deadline 60 s away, returning within 10 s can only come from the cancellation.
  EXPECT_EQ(AwaitReadable(scope.GetContext(), read_.Get(), start + 60s), Readiness::kCancelled);
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(AwaitReadableTest, AnEndedContextWinsOverData) {
  Put();
  CancelScope scope(Context::Background());
  scope.Cancel();
  EXPECT_EQ(AwaitReadable(scope.GetContext(), read_.Get(), Clock::now() + 10s), Readiness::kCancelled);
}

TEST(PollTimeoutMsTest, RoundsUpAndBounds) {
  EXPECT_EQ(PollTimeoutMs(std::nullopt), -1);
  EXPECT_EQ(PollTimeoutMs(Clock::now() - 1s), 0);
  const TimePoint asked = Clock::now();
  // 1.5 ms rounds up to 2, and time passing before the call can only lower the result.
  const int ms = PollTimeoutMs(asked + 1500us);
  EXPECT_LE(ms, 2);
  // Rounded up, never down; a thread held up for half a millisecond may honestly get 0.
  if (Clock::now() - asked < 500us) {
    EXPECT_GE(ms, 1);
  }
  EXPECT_EQ(PollTimeoutMs(Clock::now() + std::chrono::hours(48)), 24 * 60 * 60 * 1000);
}

}  // namespace
}  // namespace quorel::base
