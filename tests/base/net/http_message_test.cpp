#include "base/net/http_message.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

TEST(ValidHeaderNameTest, TakesVisibleAsciiWithoutAColon) {
  const struct {
    std::string_view name;
    bool valid;
  } cases[] = {
      {"Content-Type", true},
      {"x-token_2.~!#$%&'*+^`|", true},
      {"WWW-Authenticate", true},
      {"", false},
      {"Bad Name", false},
      {"Host:", false},
      {"X\r\nSet-Cookie", false},
      {"Tab\there", false},
      {std::string_view("nul\0", 4), false},
      {"del\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidHeaderName(c.name), c.valid);
  }
}

}  // namespace
}  // namespace quorel::base
