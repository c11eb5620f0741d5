/*
 * Turns arbitrary bytes into one line of printable text, either inside double quotes or bare for
 * the log. Text is decoded rune by rune; printable runes are copied, and the rest, invalid bytes
 * included, become backslash escapes. The log variants first cut the raw text to a number of runes
 * and then escape the excerpt, so the cut never splits an escape.
 */
#include "base/core/quote.h"

#include <utf8proc.h>

#include <cstdint>
#include <utility>

#include "base/core/hex.h"
#include "base/core/utf8.h"

namespace quorel::base {
namespace {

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

// Writes exactly `digits` digits, highest first, padding with zeros: value 0x1B with 2 digits
// takes shifts 4 and 0 and gives "1b". Higher bits would be dropped, so callers choose a width
// that fits.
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

// Appends `text` with the escapes of QuoteText, the ones of '"' and '\\' only when asked.
void AppendEscaped(std::string& out, std::string_view text, bool escape_quotes) {
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    if (IsInvalidByte(decoded)) {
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
    // The loop ends only if DecodeRune reports at least one byte for non-empty text, for invalid
    // input too.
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
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeForLog(std::string_view text) {
  const auto [excerpt, cut] = LogExcerpt(text);
  std::string out;
  // Quotes and backslashes stay as they are, so a backslash followed by n in the input looks the
  // same as an escaped newline.
  AppendEscaped(out, excerpt, false);
  if (cut) out += kCutMarker;
  return out;
}

std::string QuoteForLog(std::string_view text) {
  const auto [excerpt, cut] = LogExcerpt(text);
  std::string out = QuoteText(excerpt);
  // Added after the closing quote, so the marker cannot be mistaken for part of the quoted text.
  if (cut) out += kCutMarker;
  return out;
}

}  // namespace quorel::base
