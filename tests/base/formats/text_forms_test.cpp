/*
 * Checks the helpers that turn text and durations into printable forms and back, and the UTF-8 and
 * ASCII functions for working with such text. The tables run from quoting and log escaping through
 * durations to decoding, encoding, trimming and repairing runes. A byte that starts no valid
 * sequence counts as one rune of its own in these functions, and the expected sizes, counts and
 * escapes follow from that. QuoteText, tested first, also labels cases in later tests whose input
 * may be unprintable.
 */
#include "base/formats/text_forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "base/core/ascii.h"
#include "base/core/quote.h"
#include "base/core/time.h"
#include "base/core/utf8.h"
#include "base/formats/duration.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

// The ends of the nanosecond range. kMin has no positive counterpart in 64 bits, so code that
// negates first and formats or parses afterwards would overflow on it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(GoQuoteTest, EscapesLikeStrconvQuote) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // The literal with "def" is split because d, e and f are hex digits and would otherwise be read
  // as part of the \xff escape.
  const Case cases[] = {
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")"},
      {"\\", R"("\\")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"'", R"("'")"},
      {"abc\xff"
       "def",
       R"("abc\xffdef")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\u263a", "\"\u263a\""},
      {"\u65e5\u672c\u8a9e", "\"\u65e5\u672c\u8a9e\""},
      {"e\u0301", "\"e\u0301\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      {"\U0010ffff", R"("\U0010ffff")"},
      {std::string_view("\x00", 1), R"("\x00")"},
      {"\x04", R"("\x04")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\u0085", R"("\u0085")"},
      {"!\u00a0!\u2000!\u3000!", R"("!\u00a0!\u2000!\u3000!")"},
      {"\u200b", R"("\u200b")"},
      {"\ue000", R"("\ue000")"},
      {"\u0378", R"("\u0378")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"C:\\dir\\file name.txt", R"("C:\\dir\\file name.txt")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(QuoteText(c.input), c.expected);
  }
}

// EscapeForLog leaves quotes and backslashes alone, so its result cannot be turned back without
// doubt: a line feed and a backslash followed by n both show as \n. QuoteForLog doubles the
// backslash and keeps them apart. In both, a line feed in the input cannot start a new log line.
TEST(LogTextTest, EscapesWhatGoQuoteEscapesButQuotes) {
  struct Case {
    std::string_view input;
    std::string_view escaped;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", "", R"("")"},
      {"invalid token", "invalid token", R"("invalid token")"},
      {R"({"error":"a\b"})", R"({"error":"a\b"})", R"("{\"error\":\"a\\b\"}")"},
      {"one\n2026/01/01 00:00:00 two", R"(one\n2026/01/01 00:00:00 two)",
       R"("one\n2026/01/01 00:00:00 two")"},
      {"\x1b]0;title\x07\x1b[2J\r\t\x7f", R"(\x1b]0;title\a\x1b[2J\r\t\x7f)",
       R"("\x1b]0;title\a\x1b[2J\r\t\x7f")"},
      {"\u2028\u0085\xff\u65e5",
       R"(\u2028\u0085\xff)"
       "\u65e5",
       R"("\u2028\u0085\xff)"
       "\u65e5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(EscapeForLog(c.input), c.escaped);
    EXPECT_EQ(QuoteForLog(c.input), c.quoted);
  }
}

// The limit counts runes of the input, not bytes of the output. A cut text of \xff bytes therefore
// comes out four times as long as the limit, since each byte is one rune but four characters once
// escaped. Text of exactly the limit gets no mark.
TEST(LogTextTest, KeepsTheFirstRunesAndMarksTheCut) {
  const auto repeated = [](std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  struct Case {
    std::string input;
    std::string escaped;
  };
  const Case cases[] = {
      {repeated("a", kLogTextLimit), repeated("a", kLogTextLimit)},
      {repeated("a", kLogTextLimit + 1), repeated("a", kLogTextLimit) + "... (cut)"},
      {repeated("\u00e9", kLogTextLimit + 1), repeated("\u00e9", kLogTextLimit) + "... (cut)"},
      {repeated("\xff", kLogTextLimit + 1), repeated("\\xff", kLogTextLimit) + "... (cut)"},
      {repeated("\n", 1'000'000), repeated("\\n", kLogTextLimit) + "... (cut)"},
      // The last rune kept is kept whole, however many bytes it takes.
      {repeated("a", kLogTextLimit - 1) + "\U0001F600tail",
       repeated("a", kLogTextLimit - 1) + "\U0001F600... (cut)"},
  };
  for (const Case& c : cases) {
    // Traces the size, as the inputs run up to a million bytes.
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(EscapeForLog(c.input), c.escaped);
  }
  // The mark comes after the closing quote, so it cannot be mistaken for part of the quoted text.
  EXPECT_EQ(QuoteForLog(repeated("q", kLogTextLimit + 1)),
            "\"" + repeated("q", kLogTextLimit) + "\"... (cut)");
}

// Below one second a single unit is used, with a fraction if needed: 1100 ns is 1.1 microseconds.
// From one second on the value is split into hours, minutes and seconds, and once a larger unit
// appears the smaller ones follow even when zero, as in "1m0s". For example, 245'001'000'000 ns is
// 240 s plus 5.001 s, which gives "4m5.001s". Trailing zeros of a fraction are dropped.
TEST(DurationTest, FormatsLikeGo) {
  struct Case {
    std::int64_t ns;
    std::string_view expected;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1100, "1.1\u00b5s"},
      {2'200'000, "2.2ms"},
      {1'000'001, "1.000001ms"},
      {500'000'000, "500ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {3'300'000'000, "3.3s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {245'000'000'000, "4m5s"},
      {245'001'000'000, "4m5.001s"},
      {3'600'000'000'000, "1h0m0s"},
      {18'367'001'000'000, "5h6m7.001s"},
      {480'000'000'001, "8m0.000000001s"},
      {259'380'500'000'000, "72h3m0.5s"},
      {-1'500'000'000, "-1.5s"},
      {-1, "-1ns"},
      {-2'000'000, "-2ms"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.expected);
  }
}

// The text is a sum of number and unit pairs in free order, with one sign in front for the whole:
// "-2m3.4s" is -(120 + 3.4) s. Both code points for micro, U+00B5 and U+03BC, are accepted.
TEST(DurationTest, ParsesLikeGo) {
  struct Case {
    std::string_view input;
    std::int64_t ns;
  };
  // Some values guard the arithmetic. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
  // whole numbers must stay integers. A fraction with more digits than 64 bits can hold is still
  // read, as in "0.100000000000000000000h". What is left below a nanosecond is dropped:
  // "0.830103483285477580700h" is about 2988372539827.7 ns and gives ...827.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5'000'000'000},
      {"30s", 30'000'000'000},
      {"1478s", 1'478'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"5.0s", 5'000'000'000},
      {"5.6s", 5'600'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.004s", 1'004'000'000},
      {"1.0040s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\u00b5s", 12'000},
      {"12\u03bcs", 12'000},
      {"13ms", 13'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"3h30m", 12'600'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"39h9m14.425s", 140'954'425'000'000},
      {"52763797000ns", 52'763'797'000},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"9007199254740993ns", 9'007'199'254'740'993},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036.854775807s", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-9223372036.854775808s", kMin},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
      {"2s500ms", 2'500'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = ParseDuration(c.input);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->count(), c.ns);
  }
}

// A number needs a unit, and the one exception is a single "0", so "00" fails. In
// "9223372036854ms775808ns" each part fits, but the sum is one above kMax, so the range must be
// checked after adding as well as for each part.
TEST(DurationTest, RejectsMalformedAndOverflowingText) {
  const std::string_view cases[] = {
      "",
      "3",
      "00",
      "1.5",
      "-",
      "+",
      "s",
      ".",
      "-.",
      ".s",
      "+.s",
      "1d",
      "1S",
      "5 s",
      " 5s",
      "5s ",
      "1h-5m",
      "1e3s",
      "\x85\x85",
      "\xff"
      "ff",
      "hello \xff"
      "ff world",
      "9223372036854775808ns",
      "9223372036854775.808us",
      "9223372036854ms775808ns",
      "-9223372036854775809ns",
      "2562048h",
      "99999999999999999999s",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(QuoteText(text));
    EXPECT_FALSE(ParseDuration(text).has_value());
  }
}

// kMin is the hard case, as its printed magnitude is larger than any positive duration and is
// valid only together with the minus sign.
TEST(DurationTest, PrintedValuesParseBack) {
  for (std::int64_t ns :
       {std::int64_t{1}, std::int64_t{1'234'567}, std::int64_t{-86'400'000'000'001}, kMax, kMin}) {
    SCOPED_TRACE(ns);
    const auto parsed = ParseDuration(FormatDuration(Duration(ns)));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->count(), ns);
  }
}

// The set goes beyond ASCII to the Unicode spaces and line separators. The control characters
// U+001C to U+001F and the zero-width U+200B look like candidates but do not belong to it.
TEST(UnicodeTextTest, IsSpaceMatchesGo) {
  for (char32_t rune :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
        char32_t{0x2000}, char32_t{0x2005}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029},
        char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    EXPECT_TRUE(IsSpace(rune));
  }
  for (char32_t rune :
       {U'a', U'0', char32_t{0}, char32_t{0x1C}, char32_t{0x1F}, char32_t{0x180E}, char32_t{0x200B},
        char32_t{0x1FFF}, char32_t{0x200C}, char32_t{0xFEFF}, char32_t{0xFFFD}}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    EXPECT_FALSE(IsSpace(rune));
  }
}

// Trimming works on whole runes, so the multi-byte U+3000 goes in one piece. An invalid byte is
// not a space and stops the trimming: the space before the last \xff stays. The bytes \xe3\x80 are
// a cut-off U+3000 and stay too.
TEST(UnicodeTextTest, TrimSpace) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\n a b \r\v\f", "a b"},
      {"\u3000x\u00a0", "x"},
      {"\u0085\u2028x y\u2029\u205f\u202f\u1680", "x y"},
      {"\u200bx", "\u200bx"},
      {"\xffx \xff", "\xffx \xff"},
      {" \xff ", "\xff"},
      {"\xe3\x80 x", "\xe3\x80 x"},
      {" \u65e5\u672c ", "\u65e5\u672c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QuoteText(c.input));
    EXPECT_EQ(TrimSpace(c.input), c.expected);
  }
}

// The size tells the outcomes apart: 0 for empty input, 1 with U+FFFD for an invalid byte, and 3
// with U+FFFD when that character was really there. A loop that steps by the size therefore moves
// on through damaged text. Valid example: e2 82 ac is 0x2000 + 0x80 + 0x2c = 0x20ac.
TEST(UnicodeTextTest, DecodeRune) {
  struct Case {
    std::string_view input;
    char32_t rune;
    std::size_t size;
  };
  // Values sit on both sides of each limit: e0 9f and f0 8f are overlong, ed a0 begins a
  // surrogate, and f4 90 is above U+10FFFF.
  const Case cases[] = {
      {"", 0, 0},
      {"a", U'a', 1},
      {std::string_view("\x00", 1), 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc2\xa9x", 0xA9, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", 0xFFFD, 1},
      {"\xbf", 0xFFFD, 1},
      {"\xc0\x80", 0xFFFD, 1},
      {"\xc1\xbf", 0xFFFD, 1},
      {"\xe0\x9f\xbf", 0xFFFD, 1},
      {"\xed\xa0\x80", 0xFFFD, 1},
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1},
      {"\xf4\x90\x80\x80", 0xFFFD, 1},
      {"\xf5\x80\x80\x80", 0xFFFD, 1},
      {"\xff", 0xFFFD, 1},
      {"\xc2", 0xFFFD, 1},
      {"\xe2\x82", 0xFFFD, 1},
      {"\xe2\x82"
       "a",
       0xFFFD, 1},
      {"\xf0\x9f\x98", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QuoteText(c.input));
    const DecodedRune decoded = DecodeRune(c.input);
    // Compared as integers so that a failure prints code points as numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(decoded.rune), static_cast<std::uint32_t>(c.rune));
    EXPECT_EQ(decoded.size, c.size);
  }
}

// The runes sit at the edges where the encoded length grows, such as 0x7FF with two bytes and
// 0x800 with three. Surrogates and values above U+10FFFF cannot be encoded and come out as ef bf
// bd, the bytes of U+FFFD.
TEST(UnicodeTextTest, AppendUtf8EncodesAndReplacesInvalidRunes) {
  struct Case {
    char32_t rune;
    std::string_view expected;
  };
  const Case cases[] = {
      {0, std::string_view("\x00", 1)},
      {U'a', "a"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.rune));
    // The "<" already there must survive, which proves appending.
    std::string out = "<";
    AppendUtf8(out, c.rune);
    EXPECT_EQ(out, "<" + std::string(c.expected));
  }
}

TEST(UnicodeTextTest, RepairAndCount) {
  struct Case {
    std::string_view input;
    std::string_view repaired;
    std::size_t runes;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc", "abc", 3},
      {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e", 3},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b",
       3},
      {"\xff\xfe", "\uFFFD\uFFFD", 2},
      {"a\xe2\x82", "a\uFFFD\uFFFD", 3},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", 3},
      {"\xc0\x80", "\uFFFD\uFFFD", 2},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"\xef\xbf\xbd", "\uFFFD", 1},
      {"\xe2\x82\xac\xe2\x82", "\u20ac\uFFFD\uFFFD", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QuoteText(c.input));
    EXPECT_EQ(ToValidUtf8(c.input), c.repaired);
    // Text is valid exactly when the repair changes nothing. A U+FFFD that was in the input is
    // therefore valid, and RuneCount gives the same number before and after the repair.
    EXPECT_EQ(IsValidUtf8(c.input), c.input == c.repaired);
    EXPECT_EQ(RuneCount(c.input), c.runes);
  }
}

// Only A-Z fold: the neighbours of the letters ("@" and "`", "[" and "{") and non-ASCII
// bytes stay apart.
TEST(AsciiCaseTest, FoldsOnlyLetters) {
  EXPECT_EQ(AsciiLower("Bearer @[Z]^_ `{z}~ \xc3\x89\xc3\xa9"), "bearer @[z]^_ `{z}~ \xc3\x89\xc3\xa9");
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // The pairs differ only in bit 0x20, as upper and lower case letters do: "@" is 0x40 and "`" is
  // 0x60. A comparison that ignored that bit without first checking for a letter would call them
  // equal, and NUL and space too.
  const Case cases[] = {
      {"", "", true},
      {"Bearer", "bEARER", true},
      {"localhost", "LocalHost", true},
      {"@", "`", false},
      {"[", "{", false},
      {"]", "}", false},
      {"^", "~", false},
      {"a", "ab", false},
      {"\xc3\x89", "\xc3\xa9", false},
      {std::string_view("\0", 1), " ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QuoteText(std::string(c.a) + "|" + std::string(c.b)));
    // Checked both ways round, so a shorter text must be refused on either side.
    EXPECT_EQ(AsciiEqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(AsciiEqualFold(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace quorel::base
