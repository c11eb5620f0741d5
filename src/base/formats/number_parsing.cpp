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

#include "base/formats/text_forms.h"

namespace quorel::base {
namespace {

bool is_digit(char c, bool hex = false) {
  return (c >= '0' && c <= '9') || (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f');
}

// Underscores may only separate digits, or follow a base prefix, never end the number.
bool underscores_ok(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (ascii_lower(text[1]) == 'b' || ascii_lower(text[1]) == 'o' || ascii_lower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = ascii_lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c, hex)) {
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

// The magnitude of an unsigned literal with a base prefix; errors as parse_int_literal.
Result<std::uint64_t> parse_magnitude(std::string_view text) {
  if (text.empty()) return fail(std::string(kParseErrorText));
  const std::string_view whole = text;
  unsigned base = 10;
  if (text[0] == '0') {
    const char marker = text.size() >= 3 ? ascii_lower(text[1]) : '\0';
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
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z') {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return fail(std::string(kParseErrorText));
    }
    if (digit >= base) return fail(std::string(kParseErrorText));
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
      return fail(std::string(kRangeErrorText));
    value = value * base + digit;
  }
  if (underscores && !underscores_ok(whole)) return fail(std::string(kParseErrorText));
  return value;
}

// "inf", "infinity" (with an optional sign) and "nan" (without one), in any letter case.
std::optional<double> special_value(std::string_view text) {
  std::string word = ascii_lower(text);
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
bool read_digits(std::string_view text, std::size_t& i, bool hex, bool point) {
  bool digits = false;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i], hex)) {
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
bool well_formed(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const bool hex = i + 2 < text.size() && text[i] == '0' && ascii_lower(text[i + 1]) == 'x';
  if (hex) i += 2;
  if (!read_digits(text, i, hex, true)) return false;
  const char exponent = hex ? 'p' : 'e';
  if (i < text.size() && ascii_lower(text[i]) == exponent) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    read_digits(text, i, false, false);
  } else if (hex) {
    return false;
  }
  return i == text.size();
}

// strtod in the "C" locale whatever the process's locale says, so "0.25" always reads the same.
double c_locale_strtod(const std::string& text, int& error) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = uselocale(c_locale);
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  error = errno;
  uselocale(previous);
  return value;
}

}  // namespace

Result<std::int64_t> parse_int_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto magnitude = parse_magnitude(text);
  if (!magnitude) return fail(magnitude.error());
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative) {
    if (*magnitude > limit) return fail(std::string(kRangeErrorText));
    return static_cast<std::int64_t>(std::uint64_t{0} - *magnitude);
  }
  if (*magnitude >= limit) return fail(std::string(kRangeErrorText));
  return static_cast<std::int64_t>(*magnitude);
}

Result<bool> parse_bool_literal(std::string_view text) {
  static constexpr std::string_view truths[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view falsehoods[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(truths, text) != std::end(truths)) return true;
  if (std::ranges::find(falsehoods, text) != std::end(falsehoods)) return false;
  return fail(std::string(kParseErrorText));
}

std::optional<std::int64_t> parse_decimal_int(std::string_view text) {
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

std::optional<double> parse_float64(std::string_view text) {
  if (auto special = special_value(text)) return special;
  if (!well_formed(text)) return std::nullopt;
  if (text.find('_') != std::string_view::npos && !underscores_ok(text)) return std::nullopt;
  std::string digits;
  std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c != '_'; });
  int error = 0;
  const double value = c_locale_strtod(digits, error);
  if (error == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace quorel::base
