#include <gtest/gtest.h>

#include "base/core/fs.h"

namespace quorel::base {
namespace {

// Linux refuses to synchronise /dev/null, which shows that the durable write really asks for it
// and reports a refusal rather than succeeding quietly.
TEST(DurableWriteTest, ReportsAFailedSync) {
  ASSERT_TRUE(WriteFile("/dev/null", "x", 0600).has_value());
  auto durable = WriteFileDurably("/dev/null", "x", 0600);
  ASSERT_FALSE(durable.has_value());
  EXPECT_EQ(durable.error().Message(), "fsync /dev/null: invalid argument");
}

}  // namespace
}  // namespace quorel::base
