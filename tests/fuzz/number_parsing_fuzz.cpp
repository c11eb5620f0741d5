// Numbers and booleans as flags and the form read them. Every integer read back from its decimal,
// hexadecimal, octal and binary forms and with underscores between digits gives itself; a
// decimal integer is exactly what the C library reads; a float prints in shortest decimal and
// in hexadecimal form and reads back bit for bit, and plain decimal notation reads as strtod
// reads it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/formats/number_parsing.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

// The entry point sends one input down several paths: as text it goes to the integer literal,
// decimal, float and boolean checks, and its first eight bytes are also taken as a raw integer.
// CheckIntegerForms and CheckFloat write a number out with the small helpers and demand the same
// number back from the parser. CheckDecimal, CheckBool and the first half of CheckFloat instead
// compare the parser with a second reading of the same text. The checks share only errno, which is
// cleared before each C library call judged by it.
std::string Digits(std::uint64_t magnitude, int base) {
  // Base 2 needs the most room, 64 digits for a full 64-bit magnitude, so to_chars cannot run out
  // of space here.
  std::array<char, 70> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, base).ptr;
  return std::string(buffer.data(), end);
}

// An underscore goes only before a digit that follows another: "255" becomes "2_5_5" and "7" stays
// "7".
std::string WithUnderscores(std::string_view digits) {
  std::string out;
  for (const char c : digits) {
    if (!out.empty()) out += '_';
    out += c;
  }
  return out;
}

void CheckIntegerForms(std::int64_t value) {
  const bool negative = value < 0;
  // Subtracting in unsigned arithmetic also works for the smallest value: -2^63 gives the
  // magnitude 2^63, which a signed negation would overflow on.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string sign = negative ? "-" : "";
  // For -10 the forms are -10, -0xa, -0Xa, -0o12, -012, -0b1010, -1_0 and -0x_a. The plain decimal
  // form has to stay first, because forms[0] is read again by ParseDecimalInt below.
  const std::string forms[] = {
      sign + Digits(magnitude, 10),
      sign + "0x" + Digits(magnitude, 16),
      sign + "0X" + Digits(magnitude, 16),
      sign + "0o" + Digits(magnitude, 8),
      sign + "0" + Digits(magnitude, 8),
      sign + "0b" + Digits(magnitude, 2),
      sign + WithUnderscores(Digits(magnitude, 10)),
      sign + "0x_" + WithUnderscores(Digits(magnitude, 16)),
  };
  for (const std::string& form : forms) {
    const auto parsed = base::ParseIntLiteral(form);
    Require(parsed.has_value() && *parsed == value, "an integer reads back from each of its forms");
  }
  Require(base::ParseDecimalInt(forms[0]) == value, "a decimal integer reads back");
}

// At most one sign is taken off, so "+", "+-5" and the empty text are no integers. Leading white
// space fails too, though strtoll would skip it.
bool IsDecimalInteger(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void CheckDecimal(std::string_view text) {
  const auto parsed = base::ParseDecimalInt(text);
  if (!IsDecimalInteger(text)) {
    Require(!parsed.has_value(), "only signed digits read as a decimal integer");
    return;
  }
  // strtoll needs a terminating NUL, which a view of the fuzz data does not have.
  const std::string copy(text);
  // strtoll sets errno on overflow but does not clear it on success, and the limit it then returns
  // is also a valid result, so only a fresh errno tells the two apart.
  errno = 0;
  const long long expected = std::strtoll(copy.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    Require(!parsed.has_value(), "a decimal integer beyond 64 bits is refused");
  } else {
    Require(parsed == expected, "a decimal integer reads as strtoll reads it");
  }
}

// Digits with an optional fraction and exponent: the notation strtod and ParseFloat share.
bool IsPlainDecimalFloat(std::string_view text) {
  std::size_t i = 0;
  // Moves the shared index past a run of digits and returns the length of the run, which may be
  // zero.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." and "e5" do not.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Text left over, as in "1.5x", is refused here; strtod would quietly read just the front of it.
  return i == text.size();
}

// Comparing bytes tells -0.0 from 0.0, which == would call equal. NaNs match whatever their bits.
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Chars(double value, std::chars_format format) {
  std::array<char, 800> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format).ptr;
  return std::string(buffer.data(), end);
}

void CheckFloat(std::string_view text) {
  const auto parsed = base::ParseFloat64(text);
  if (IsPlainDecimalFloat(text)) {
    const std::string copy(text);
    errno = 0;
    const double expected = std::strtod(copy.c_str(), nullptr);
    // ERANGE can also mean underflow, so the infinity test picks out overflow: 1e400 must be
    // refused, while 1e-400 must read as the tiny or zero value strtod gives.
    if (errno == ERANGE && std::isinf(expected)) {
      Require(!parsed.has_value(), "a float beyond the double range is refused");
    } else {
      Require(parsed.has_value() && SameDouble(*parsed, expected),
              "a decimal float reads as strtod reads it");
    }
  }
  // Text outside the plain notation had no reference reading, but a finite value from it still
  // goes through both round trips.
  if (!parsed || std::isnan(*parsed) || std::isinf(*parsed)) return;
  const double value = *parsed;
  const auto shortest = base::ParseFloat64(Chars(value, std::chars_format::general));
  Require(shortest.has_value() && SameDouble(*shortest, value), "a float reads back from its shortest form");
  // to_chars writes no "0x", and the prefix belongs after the sign, so the sign is added by hand:
  // -1.5 prints as 1.8p+0 and is read as -0x1.8p+0. signbit keeps the sign of -0.0 as well.
  const std::string hex = Chars(std::fabs(value), std::chars_format::hex);
  const auto from_hex = base::ParseFloat64((std::signbit(value) ? "-0x" : "0x") + hex);
  Require(from_hex.has_value() && SameDouble(*from_hex, value),
          "a float reads back from its hexadecimal form");
}

void CheckBool(std::string_view text) {
  const auto parsed = base::ParseBoolLiteral(text);
  constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  const bool is_true = std::ranges::find(kTrue, text) != std::end(kTrue);
  const bool is_false = std::ranges::find(kFalse, text) != std::end(kFalse);
  Require(parsed.has_value() == (is_true || is_false) && (!parsed || *parsed == is_true),
          "booleans read by the boolean rules");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel::fuzz;
  const std::string_view text = AsText(data, size);
  if (const auto literal = quorel::base::ParseIntLiteral(text)) {
    CheckIntegerForms(*literal);
  } else {
    const std::string& message = literal.error().Message();
    Require(message == quorel::base::kParseErrorText || message == quorel::base::kRangeErrorText,
            "an integer error is one of the two error texts");
  }
  // Raw bytes reach large and negative values without the input having to spell them. memcpy is
  // used because data need not be aligned for a 64-bit read.
  if (size >= sizeof(std::int64_t)) {
    std::int64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    CheckIntegerForms(value);
  }
  CheckDecimal(text);
  CheckFloat(text);
  CheckBool(text);
  return 0;
}
