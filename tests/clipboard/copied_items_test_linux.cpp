// Tests of clipboard.h that need files only Linux has.
#include <gtest/gtest.h>

#include <string>

#include "clipboard/copied_items.h"

namespace quorel::clipboard {
namespace {

TEST(ReadRegularFileTest, GrowsPastAStaleSize) {
  // /proc files report a size of zero but have content.
  auto status = ReadRegularFile("/proc/self/status", 1'000'000);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_NE(status->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace quorel::clipboard
