#include "base/core/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace quorel::base {
namespace {

TEST(LowerHexTest, TwoLowerCaseDigitsPerByteInOrder) {
  EXPECT_EQ(LowerHex({}), "");
  const std::array<unsigned char, 6> bytes{0x00, 0x0f, 0xa0, 0x7e, 0x81, 0xff};
  EXPECT_EQ(LowerHex(bytes), "000fa07e81ff");
}

}  // namespace
}  // namespace quorel::base
