/*
 * Checks query_unescape, parse_query and query_value, which decode a text, split a query into
 * pairs and look up one key. A malformed escape makes the decoder return nullopt but costs
 * parse_query only the pair that holds it.
 */
#include "base/url_query.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(QueryUnescapeTest, DecodesEscapesAndPlus) {
  EXPECT_EQ(query_unescape("a+b%20c%2Fd%3a"), "a b c/d:");
  EXPECT_EQ(query_unescape(""), "");
  EXPECT_EQ(query_unescape("%e4%B8%AD"), "\xe4\xb8\xad");
  for (std::string_view bad : {"%", "%4", "%zz", "a%4g", "%%41"})
    EXPECT_EQ(query_unescape(bad), std::nullopt) << bad;
}

TEST(ParseQueryTest, DropsPairsThatGoDrops) {
  struct Case {
    std::string_view query;
    Pairs pairs;
  };
  // In the last row the bad key drops the first pair, and %41+b decodes to "A b". A part without =
  // becomes a key with an empty value.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"a", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=1;b=2&c=3", {{"c", "3"}}},
      {"bad=%zz&server=h", {{"server", "h"}}},
      {"%zz=1&k=%41+b", {{"k", "A b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parse_query(c.query), c.pairs);
  }
}

TEST(QueryValueTest, ReturnsTheFirstValueOfAKey) {
  EXPECT_EQ(query_value("server=a&server=b", "server"), "a");
  // Found but empty, which differs from the nullopt of an absent key.
  EXPECT_EQ(query_value("server=&server=b", "server"), "");
  EXPECT_EQ(query_value("Server=a", "server"), std::nullopt);
}

}  // namespace
}  // namespace quorel::base
