#include "base/core/error.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

TEST(ErrorTest, WrappingKeepsCancellationReachable) {
  Error wrapped = Error::Wrap("outer", Error::Wrap("inner", Error::Cancelled()));
  EXPECT_EQ(wrapped.Message(), "outer: inner: context canceled");
  EXPECT_TRUE(wrapped.IsCancellation());
  EXPECT_FALSE(Error::Wrap("outer", Error("boom")).IsCancellation());
  EXPECT_FALSE(Error::DeadlineExceeded().IsCancellation());
}

}  // namespace
}  // namespace quorel::base
