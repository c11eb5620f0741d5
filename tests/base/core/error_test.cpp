#include "base/core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/core/os_error.h"

namespace quorel::base {
namespace {

TEST(ErrorTest, WrappingKeepsCancellationReachable) {
  Error wrapped = Error::Wrap("outer", Error::Wrap("inner", Error::Cancelled()));
  EXPECT_EQ(wrapped.Message(), "outer: inner: context canceled");
  EXPECT_TRUE(wrapped.IsCancellation());
  EXPECT_FALSE(Error::Wrap("outer", Error("boom")).IsCancellation());
  EXPECT_FALSE(Error::DeadlineExceeded().IsCancellation());
}

// EPERM is the system refusing, whatever the file's mode (macOS's folder privacy): callers tell
// it by kind, through wrappers too.
TEST(ErrorTest, PathErrorOfEpermIsNotPermitted) {
  const Error refused = PathError("open", "/a b", EPERM);
  EXPECT_EQ(refused.Message(), "open /a b: operation not permitted");
  EXPECT_TRUE(Error::Wrap("read", refused).Is(Error::Kind::kNotPermitted));
  for (const int code : {EACCES, ENOENT}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(PathError("open", "/a", code).GetKind(), Error::Kind::kFailure);
  }
}

}  // namespace
}  // namespace quorel::base
