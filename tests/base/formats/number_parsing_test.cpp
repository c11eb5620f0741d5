/*
 * Checks the number and boolean readers with tables of accepted and refused text. ParseIntLiteral
 * takes prefixes and underscores and reports why it failed, while ParseDecimalInt and ParseFloat64
 * give an empty optional on failure. The integer and float tables probe both ends of the range,
 * since a value just outside must be refused and not wrapped or clamped.
 */
#include "base/formats/number_parsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::base {
namespace {

// A prefix sets the base, and a bare leading zero means octal, so "010" is 8. Underscores may
// stand between digits or right after the prefix, as in "0x_1". The smallest value needs care in a
// parser: its magnitude is one more than the largest positive value.
TEST(ParseIntLiteralTest, ReadsGoIntegerLiterals) {
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"010", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0b101", 5},
      {"-0b101", -5},
      {"1_000", 1000},
      {"0_7", 7},
      {"0x_1", 1},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = ParseIntLiteral(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().Message();
    EXPECT_EQ(*value, c.value);
  }
}

// The two messages tell bad syntax from a value that is too large. In "99999999999999999999x" the
// overflow is reported even though a stray letter follows, so the digits are judged before the end
// of the text is reached. "08" is a syntax error because 8 is not an octal digit.
TEST(ParseIntLiteralTest, RejectsMalformedAndOversizedLiterals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "parse error"},
      {"+", "parse error"},
      {"-", "parse error"},
      {"+-1", "parse error"},
      {" 1", "parse error"},
      {"1a", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0b102", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"abc", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"99999999999999999999x", "value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = ParseIntLiteral(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().Message(), c.error);
  }
}

TEST(ParseBoolLiteralTest, AcceptsExactlyGoSpellings) {
  // Three letter cases of the word count, all lower, all upper and a leading capital, next to the
  // single letter and the digit. "tRUE" is none of these.
  for (std::string_view text : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(ParseBoolLiteral(text), true) << text;
  for (std::string_view text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBoolLiteral(text), false) << text;
  }
  for (std::string_view text : {"", "yes", "tRUE", "2", " true"})
    EXPECT_FALSE(ParseBoolLiteral(text)) << text;
}

// Leading zeros do not change the base here: "007" is decimal 7, while ParseIntLiteral reads "010"
// as 8. Prefixes and underscores, which that function accepts, are refused.
TEST(ParseDecimalIntTest, SignAndDigitsOnlyWithinRange) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", 0},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDecimalInt(text), value);
  }
}

// A hexadecimal number must carry a binary exponent: "0x1p-2" is 1 * 2^-2 = 0.25 and "0X1.8P1" is
// 1.5 * 2 = 3, but "0x1" alone is refused. Too small and too large differ: "1e-400" rounds to
// zero, "1e400" is refused and does not become infinity. Infinity may have a sign, nan may not.
TEST(ParseFloat64Test, DecimalHexSpecialsAndRange) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"2", 2.0},
      {"0.25", 0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"1e+2", 100.0},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3.0},
      {"1_000.5", 1000.5},
      {"0x_1p0", 1.0},
      {"1e-400", 0.0},
      {"inf", std::numeric_limits<double>::infinity()},
      {"+Inf", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1e400", std::nullopt},
      {"0x1p1024", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"abc", std::nullopt},
      {"1e", std::nullopt},
      {"1e_1", std::nullopt},
      {"0x1", std::nullopt},
      {"0x1.8", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1_.5", std::nullopt},
      {"+nan", std::nullopt},
      {"infin", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {".", std::nullopt},
      // Control characters never count as a sign or a letter.
      {"\rinf", std::nullopt},
      {"\x0b1", std::nullopt},
      {"\x0einf", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    // Exact comparison, so 0.01 must come out as the very double the compiler makes of it.
    EXPECT_EQ(ParseFloat64(text), value);
  }
  // Kept out of the table because NaN compares unequal to itself and the equality check could not
  // pass.
  for (const std::string text : {"nan", "NaN", "NAN"}) {
    SCOPED_TRACE(text);
    const auto value = ParseFloat64(text);
    ASSERT_TRUE(value);
    EXPECT_TRUE(std::isnan(*value));
  }
}

}  // namespace
}  // namespace quorel::base
