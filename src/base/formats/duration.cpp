/*
 * Reads a duration as a sum of number-and-unit terms, kept as an unsigned count of nanoseconds
 * until the sign is applied. ParseDuration strips the sign and calls TakeTerm until the text is
 * used up. The Take helpers consume what they read from the front of the caller's view, so their
 * order must follow the text.
 */
#include "base/formats/duration.h"

#include <cstdint>

namespace quorel::base {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

// Digits at the start of `text`; nullopt when the value passes 2^63.
std::optional<std::uint64_t> TakeInteger(std::string_view& text) {
  std::uint64_t value = 0;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    if (value > kMaxMagnitude / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text.front() - '0');
    if (value > kMaxMagnitude) return std::nullopt;
    text.remove_prefix(1);
  }
  return value;
}

// The fraction is digits / scale: ".25" gives 25 and 100.
struct Fraction {
  std::uint64_t digits = 0;
  double scale = 1;
};

// Digits after the decimal point; those beyond what fits in 63 bits are read and ignored.
Fraction TakeFraction(std::string_view& text) {
  Fraction fraction;
  bool overflow = false;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    const auto digit = static_cast<std::uint64_t>(text.front() - '0');
    text.remove_prefix(1);
    if (overflow) continue;
    if (fraction.digits > (kMaxMagnitude - 1) / 10 || fraction.digits * 10 + digit > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    fraction.digits = fraction.digits * 10 + digit;
    fraction.scale *= 10;
  }
  return fraction;
}

std::optional<std::uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  // The micro sign (U+00B5) and the Greek letter mu (U+03BC) look alike but are different code
  // points, so both are accepted.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool StartsNumber(char c) { return c == '.' || (c >= '0' && c <= '9'); }

// One "<number><unit>" term from the front of `text`, in nanoseconds.
std::optional<std::uint64_t> TakeTerm(std::string_view& text) {
  // Reads the first character unchecked, so `text` must not be empty; the loop in ParseDuration
  // ensures that.
  if (!StartsNumber(text.front())) return std::nullopt;
  const std::size_t before_integer = text.size();
  const auto integer = TakeInteger(text);
  if (!integer) return std::nullopt;
  const bool has_integer = text.size() != before_integer;
  bool has_fraction = false;
  Fraction fraction;
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    const std::size_t before_fraction = text.size();
    fraction = TakeFraction(text);
    has_fraction = text.size() != before_fraction;
  }
  // "1.s" and ".5s" are accepted, but a dot needs digits on at least one side.
  if (!has_integer && !has_fraction) return std::nullopt;
  // The unit runs up to the next digit or dot, so "1h30m" splits after 'h', while "1h 30m" fails
  // on the unknown unit "h ".
  std::size_t unit_length = 0;
  while (unit_length < text.size() && !StartsNumber(text[unit_length])) ++unit_length;
  const auto unit = UnitNanoseconds(text.substr(0, unit_length));
  if (!unit) return std::nullopt;
  text.remove_prefix(unit_length);
  if (*integer > kMaxMagnitude / *unit) return std::nullopt;
  std::uint64_t value = *integer * *unit;
  // "1.5h" adds 5 * (3.6e12 / 10) = 1.8e12 nanoseconds to one hour. The cast drops what is below a
  // nanosecond, so "1.5ns" gives 1.
  if (fraction.digits > 0) {
    // Double precision keeps fractions of an hour exact to the nanosecond.
    value += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                        (static_cast<double>(*unit) / fraction.scale));
    if (value > kMaxMagnitude) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Duration> ParseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Zero needs no unit, with or without a sign. "00" does not match and is rejected for its
  // missing unit.
  if (text == "0") return Duration::zero();
  if (text.empty()) return std::nullopt;
  std::uint64_t total = 0;
  while (!text.empty()) {
    const auto term = TakeTerm(text);
    if (!term) return std::nullopt;
    total += *term;
    if (total > kMaxMagnitude) return std::nullopt;
  }
  // Two's complement negation done unsigned, so that a total of 2^63 gives the smallest int64_t
  // without signed overflow.
  if (negative) return Duration(static_cast<std::int64_t>(~total + 1));
  if (total > kMaxMagnitude - 1) return std::nullopt;
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace quorel::base
