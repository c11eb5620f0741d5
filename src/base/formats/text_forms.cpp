#include "base/formats/text_forms.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/formats/hex.h"

namespace quorel::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsPrintable(char32_t rune) {
  if (rune == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHexDigits[(value >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t rune) {
  switch (rune) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < U' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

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
  if (!has_integer && !has_fraction) return std::nullopt;
  std::size_t unit_length = 0;
  while (unit_length < text.size() && !StartsNumber(text[unit_length])) ++unit_length;
  const auto unit = UnitNanoseconds(text.substr(0, unit_length));
  if (!unit) return std::nullopt;
  text.remove_prefix(unit_length);
  if (*integer > kMaxMagnitude / *unit) return std::nullopt;
  std::uint64_t value = *integer * *unit;
  if (fraction.digits > 0) {
    // Double precision keeps fractions of an hour exact to the nanosecond.
    value += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                        (static_cast<double>(*unit) / fraction.scale));
    if (value > kMaxMagnitude) return std::nullopt;
  }
  return value;
}

// Appends `text` with the escapes of QuoteText, the ones of '"' and '\\' only when asked.
void AppendEscaped(std::string& out, std::string_view text, bool escape_quotes) {
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    if (decoded.rune == kReplacement && decoded.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text.front()), 2);
    } else if (escape_quotes && (decoded.rune == U'"' || decoded.rune == U'\\')) {
      out += '\\';
      out += static_cast<char>(decoded.rune);
    } else if (IsPrintable(decoded.rune)) {
      out.append(text.substr(0, decoded.size));
    } else {
      AppendEscapedRune(out, decoded.rune);
    }
    text.remove_prefix(decoded.size);
  }
}

constexpr std::string_view kCutMarker = "... (cut)";

// The first kLogTextLimit runes of `text`, and whether more followed.
std::pair<std::string_view, bool> LogExcerpt(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t runes = 0; end < text.size() && runes < kLogTextLimit; ++runes) {
    end += DecodeRune(text.substr(end)).size;
  }
  return {text.substr(0, end), end < text.size()};
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeForLog(std::string_view text) {
  const auto [excerpt, cut] = LogExcerpt(text);
  std::string out;
  AppendEscaped(out, excerpt, false);
  if (cut) out += kCutMarker;
  return out;
}

std::string QuoteForLog(std::string_view text) {
  const auto [excerpt, cut] = LogExcerpt(text);
  std::string out = QuoteText(excerpt);
  if (cut) out += kCutMarker;
  return out;
}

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

std::optional<Duration> ParseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration::zero();
  if (text.empty()) return std::nullopt;
  std::uint64_t total = 0;
  while (!text.empty()) {
    const auto term = TakeTerm(text);
    if (!term) return std::nullopt;
    total += *term;
    if (total > kMaxMagnitude) return std::nullopt;
  }
  if (negative) return Duration(static_cast<std::int64_t>(~total + 1));
  if (total > kMaxMagnitude - 1) return std::nullopt;
  return Duration(static_cast<std::int64_t>(total));
}

bool IsSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view TrimTrailingSlashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedRune decoded = DecodeRune(text.substr(begin));
    if (!IsSpace(decoded.rune)) break;
    begin += decoded.size;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const DecodedRune decoded = DecodeRune(text.substr(at));
    at += decoded.size;
    if (!IsSpace(decoded.rune)) end = at;
  }
  return text.substr(begin, end - begin);
}

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {0, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  const DecodedRune invalid{kReplacement, 1};
  std::size_t size;
  char32_t rune;
  // The bounds on the second byte rule out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    rune = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    rune = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() < size || byte(1) < low || byte(1) > high) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    if (!IsContinuation(byte(i))) return invalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  return {rune, size};
}

void AppendUtf8(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacement;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    if (decoded.rune == kReplacement && decoded.size == 1) {
      AppendUtf8(out, kReplacement);
    } else {
      out.append(text.substr(0, decoded.size));
    }
    text.remove_prefix(decoded.size);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    if (decoded.rune == kReplacement && decoded.size == 1) return false;
    text.remove_prefix(decoded.size);
  }
  return true;
}

std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(DecodeRune(text).size);
    ++count;
  }
  return count;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace quorel::base
