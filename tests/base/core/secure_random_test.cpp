#include "base/core/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorel::base {
namespace {

TEST(SecureRandomTest, FillsEveryByteWithFreshValues) {
  // 1 MiB too, which getrandom may answer in parts.
  for (const std::size_t size : {std::size_t{0}, std::size_t{24}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> first(size, 0), second(size, 0);
    ASSERT_TRUE(FillSecureRandom(first));
    ASSERT_TRUE(FillSecureRandom(second));
    if (size == 0) continue;
    EXPECT_NE(first, second);
    // The last 24 bytes all zero by chance: about one in 2^192.
    EXPECT_FALSE(std::all_of(first.end() - 24, first.end(), [](unsigned char b) { return b == 0; }))
        << "the whole span was filled";
  }
}

}  // namespace
}  // namespace quorel::base
