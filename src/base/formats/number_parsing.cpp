#include "base/formats/number_parsing.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include "base/core/ascii.h"

namespace quorel::base {
namespace {

bool IsDigit(char c, bool hex = false) {
  return (c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f');
}

// Underscores may only separate digits, or follow a base prefix, never end the number.
bool UnderscoresOk(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (AsciiLower(text[1]) == 'b' || AsciiLower(text[1]) == 'o' || AsciiLower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c, hex)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The magnitude of an unsigned literal with a base prefix; errors as ParseIntLiteral.
Result<std::uint64_t> ParseMagnitude(std::string_view text) {
  if (text.empty()) return Fail(std::string(kParseErrorText));
  const std::string_view whole = text;
  unsigned base = 10;
  if (text[0] == '0') {
    const char marker = text.size() >= 3 ? AsciiLower(text[1]) : '\0';
    base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
    text.remove_prefix(marker == 'b' || marker == 'o' || marker == 'x' ? 2 : 1);
  }
  std::uint64_t value = 0;
  bool underscores = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (IsDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      digit = static_cast<unsigned>(AsciiLower(c) - 'a' + 10);
    } else {
      return Fail(std::string(kParseErrorText));
    }
    if (digit >= base) return Fail(std::string(kParseErrorText));
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
      return Fail(std::string(kRangeErrorText));
    value = value * base + digit;
  }
  if (underscores && !UnderscoresOk(whole)) return Fail(std::string(kParseErrorText));
  return value;
}

// "inf", "infinity" (with an optional sign) and "nan" (without one), in any letter case.
std::optional<double> SpecialValue(std::string_view text) {
  std::string word = AsciiLower(text);
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  const bool negative = word.starts_with('-');
  if (negative || word.starts_with('+')) word.erase(0, 1);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// Digits with underscores and at most one point (when `point` allows it); true when at least
// one digit was read.
bool ReadDigits(std::string_view text, std::size_t& i, bool hex, bool point) {
  bool digits = false;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i], hex)) {
      digits = true;
    } else if (text[i] == '.' && point && !seen_point) {
      seen_point = true;
    } else if (text[i] != '_') {
      break;
    }
  }
  return digits;
}

// The syntax of a finite literal: sign, mantissa, and an exponent ("p" required for hex).
bool WellFormed(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const bool hex = i + 2 < text.size() && text[i] == '0' && AsciiLower(text[i + 1]) == 'x';
  if (hex) i += 2;
  if (!ReadDigits(text, i, hex, true)) return false;
  const char exponent = hex ? 'p' : 'e';
  if (i < text.size() && AsciiLower(text[i]) == exponent) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    ReadDigits(text, i, false, false);
  } else if (hex) {
    return false;
  }
  return i == text.size();
}

// strtod in the "C" locale whatever the process's locale says, so "0.25" always reads the same.
double CLocaleStrtod(const std::string& text, int& error) {
  static const locale_t kCLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = uselocale(kCLocale);
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  error = errno;
  uselocale(previous);
  return value;
}

}  // namespace

Result<std::int64_t> ParseIntLiteral(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto magnitude = ParseMagnitude(text);
  if (!magnitude) return Fail(magnitude.error());
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative) {
    if (*magnitude > kLimit) return Fail(std::string(kRangeErrorText));
    return static_cast<std::int64_t>(std::uint64_t{0} - *magnitude);
  }
  if (*magnitude >= kLimit) return Fail(std::string(kRangeErrorText));
  return static_cast<std::int64_t>(*magnitude);
}

Result<bool> ParseBoolLiteral(std::string_view text) {
  static constexpr std::string_view kTruths[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalsehoods[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTruths, text) != std::end(kTruths)) return true;
  if (std::ranges::find(kFalsehoods, text) != std::end(kFalsehoods)) return false;
  return Fail(std::string(kParseErrorText));
}

std::optional<std::int64_t> ParseDecimalInt(std::string_view text) {
  // from_chars takes a "-" but no "+"; the digits after the sign are checked here.
  const std::string_view unsigned_part =
      !text.empty() && (text.front() == '+' || text.front() == '-') ? text.substr(1) : text;
  if (unsigned_part.empty() ||
      !std::ranges::all_of(unsigned_part, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view source = text.front() == '+' ? unsigned_part : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(source.data(), source.data() + source.size(), value, 10);
  if (error != std::errc() || end != source.data() + source.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseFloat64(std::string_view text) {
  if (auto special = SpecialValue(text)) return special;
  if (!WellFormed(text)) return std::nullopt;
  if (text.find('_') != std::string_view::npos && !UnderscoresOk(text)) return std::nullopt;
  std::string digits;
  std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c != '_'; });
  int error = 0;
  const double value = CLocaleStrtod(digits, error);
  if (error == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace quorel::base
