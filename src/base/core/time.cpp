#include "base/core/time.h"

#include <array>
#include <cstdint>

namespace quorel::base {
namespace {

// Appends the decimal digits of `value`.
void AppendUint(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Appends "." and the fraction value / 10^precision without trailing zeros (nothing when the
// fraction is zero); returns value / 10^precision.
std::uint64_t AppendFraction(std::string& out, std::uint64_t value, int precision) {
  std::array<char, 9> digits{};
  bool seen_nonzero = false;
  int count = 0;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(value % 10);
    seen_nonzero = seen_nonzero || digit != 0;
    if (seen_nonzero) digits[static_cast<std::size_t>(count++)] = static_cast<char>('0' + digit);
    value /= 10;
  }
  if (count > 0) {
    out += '.';
    for (int i = count - 1; i >= 0; --i) out += digits[static_cast<std::size_t>(i)];
  }
  return value;
}

void FormatMagnitude(std::string& out, std::uint64_t ns) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (ns < kSecond) {
    // Below a second: the largest unit that keeps an integer part, with its fraction.
    const char* unit = "ns";
    int precision = 0;
    if (ns >= 1'000'000) {
      unit = "ms";
      precision = 6;
    } else if (ns >= 1'000) {
      unit = "\u00b5s";
      precision = 3;
    }
    std::string fraction;
    AppendUint(out, AppendFraction(fraction, ns, precision));
    out += fraction;
    out += unit;
    return;
  }
  std::string fraction;
  std::uint64_t whole = AppendFraction(fraction, ns, 9);
  const std::uint64_t seconds = whole % 60;
  whole /= 60;
  if (whole > 0) {
    const std::uint64_t hours = whole / 60;
    if (hours > 0) {
      AppendUint(out, hours);
      out += 'h';
    }
    AppendUint(out, whole % 60);
    out += 'm';
  }
  AppendUint(out, seconds);
  out += fraction;
  out += 's';
}

}  // namespace

std::string FormatDuration(Duration duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  std::string out;
  // Negating in unsigned arithmetic keeps the most negative value exact.
  std::uint64_t magnitude = static_cast<std::uint64_t>(count);
  if (count < 0) {
    out += '-';
    magnitude = ~magnitude + 1;
  }
  FormatMagnitude(out, magnitude);
  return out;
}

}  // namespace quorel::base
