/*
 * Checks the decoding, splitting and encoding of URL queries. The decoders return nullopt for a
 * malformed escape, and the parsers treat that in two ways: ParseQuery leaves out the bad pair and
 * goes on, ParseQueryStrict refuses the whole query. SplitTarget decodes nothing, so its parts are
 * still escaped.
 */
#include "base/net/url_query.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(QueryUnescapeTest, DecodesEscapesAndPlus) {
  EXPECT_EQ(QueryUnescape("a+b%20c%2Fd%3a"), "a b c/d:");
  EXPECT_EQ(QueryUnescape(""), "");
  EXPECT_EQ(QueryUnescape("%e4%B8%AD"), "\xe4\xb8\xad");
  // Each has a percent sign without two hex digits after it. In %%41 that is the first one, which
  // is refused rather than kept as a literal.
  for (std::string_view bad : {"%", "%4", "%zz", "a%4g", "%%41"})
    EXPECT_EQ(QueryUnescape(bad), std::nullopt) << bad;
}

// QueryUnescape and PathUnescape read the same escapes; only "+" differs.
TEST(UnescapeTest, QueryAndPathDifferOnlyInPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> query;  // nullopt: refused
    std::optional<std::string_view> path;
  };
  // A plus sign in a query has to be sent as %2B: "%2B+%2b" gives "+ +" there, but "+++" in a
  // path. The row with %00 expects views of explicit length 5, since a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"", "", ""},
      {"a+b%20c", "a b c", "a+b c"},
      {"%2B+%2b", "+ +", "+++"},
      {"%2f%2F/", "///", "///"},
      {"%00%7f%80%ff%FF", std::string_view("\0\x7f\x80\xff\xff", 5),
       std::string_view("\0\x7f\x80\xff\xff", 5)},
      {"caf%C3%A9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"100%", std::nullopt, std::nullopt},
      {"%4", std::nullopt, std::nullopt},
      {"x%4", std::nullopt, std::nullopt},
      {"%41%", std::nullopt, std::nullopt},
      {"%zz", std::nullopt, std::nullopt},
      {"a%4g", std::nullopt, std::nullopt},
      {"%%41", std::nullopt, std::nullopt},
      {"%+1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QueryUnescape(c.text), c.query);
    EXPECT_EQ(PathUnescape(c.text), c.path);
  }
}

TEST(ParseQueryTest, DropsPairsThatGoDrops) {
  struct Case {
    std::string_view query;
    Pairs pairs;
  };
  // Order and duplicate keys are kept, empty parts between & are skipped, and only the first =
  // splits a pair. A semicolon spoils the part up to the next &, so a=1;b=2&c=3 leaves just c=3.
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
    EXPECT_EQ(ParseQuery(c.query), c.pairs);
  }
}

TEST(QueryValueTest, ReturnsTheFirstValueOfAKey) {
  EXPECT_EQ(QueryValue("server=a&server=b", "server"), "a");
  // An empty first value still counts as found, so the search does not go on to b. nullopt is left
  // to mean that the key is absent.
  EXPECT_EQ(QueryValue("server=&server=b", "server"), "");
  EXPECT_EQ(QueryValue("Server=a", "server"), std::nullopt);
}

TEST(ParseQueryStrictTest, RefusesWhatParseQueryDrops) {
  // Empty parts, as from && or a closing &, are no error even in strict mode.
  EXPECT_EQ(ParseQueryStrict("a=1&&b=%41+c&"), (Pairs{{"a", "1"}, {"b", "A c"}}));
  EXPECT_EQ(ParseQueryStrict(""), Pairs{});
  // One bad part is enough: the valid a=1 after bad=%zz does not save the query.
  for (const std::string_view query : {"a=1;b=2", "bad=%zz&a=1", "%zz=1", "a=%4"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(ParseQueryStrict(query), std::nullopt);
  }
}

TEST(SplitTargetTest, SplitsAtTheFirstQuestionMarkOnly) {
  // A target without ? and one that ends in it both give an empty query, so the parts do not tell
  // them apart. The %3F in a path stays as it is and does not split.
  const struct {
    std::string_view target, path, query;
  } cases[] = {
      {"/api/agent/sync?wait=1", "/api/agent/sync", "wait=1"},
      {"/dashboard", "/dashboard", ""},
      {"/page/?", "/page/", ""},
      {"/a%3Fb?x=%3F?y", "/a%3Fb", "x=%3F?y"},
      {"?only=query", "", "only=query"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const TargetParts parts = SplitTarget(c.target);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.query, c.query);
  }
}

TEST(QueryEscapeTest, EscapesLikeGoQueryEscape) {
  EXPECT_EQ(QueryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(QueryEscape("a b/c:d?e&f=g+h%"), "a+b%2Fc%3Ad%3Fe%26f%3Dg%2Bh%25");
  EXPECT_EQ(QueryEscape("优"), "%E4%BC%98");
  // Escaping works byte by byte and accepts bytes that are not UTF-8. The length of 3 keeps the
  // view from ending at the leading NUL.
  EXPECT_EQ(QueryEscape(std::string_view("\0\n\xff", 3)), "%00%0A%FF");
  EXPECT_EQ(QueryUnescape(QueryEscape("round trip: ✓ +%&")), "round trip: ✓ +%&");
}

}  // namespace
}  // namespace quorel::base
