/*
 * Runs parse_decimal_int and parse_float64 over tables that pair a text with the expected value,
 * or with nullopt where the text must be refused. Both functions must use up the whole text, so
 * spaces around a number or leftovers after it make it fail.
 */
#include "base/go_strconv.h"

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

// At most one sign, then at least one decimal digit. The limits are tried exactly and one past the
// top: ...807 is read, ...808 is read only with a minus.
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
    EXPECT_EQ(parse_decimal_int(text), value);
  }
}

// Digits may be missing on one side of the point but not on both, so ".5" and "5." are read and
// "." is not. An underscore needs a digit or a base prefix before it and a digit after it:
// "0x_1p0" passes, "1_.5" fails.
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
    EXPECT_EQ(parse_float64(text), value);
  }
  // NaN is not equal to itself, so these texts are tested with isnan and not through the table.
  for (const std::string text : {"nan", "NaN", "NAN"}) {
    SCOPED_TRACE(text);
    const auto value = parse_float64(text);
    ASSERT_TRUE(value);
    EXPECT_TRUE(std::isnan(*value));
  }
}

}  // namespace
}  // namespace quorel::base
