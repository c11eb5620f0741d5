/*
 * Decodes, encodes, repairs and counts UTF-8 text. ToValidUtf8, IsValidUtf8 and RuneCount share
 * one loop: DecodeRune classifies the front of the view, then the decoded size is dropped from it.
 * Non-empty text gives a size of at least 1, so the loops end, and a bad sequence gives exactly 1,
 * so decoding resumes at the very next byte.
 */
#include "base/core/utf8.h"

namespace quorel::base {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {0, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  const DecodedRune invalid{kReplacementRune, 1};
  std::size_t size;
  char32_t rune;
  // The bounds on the second byte rule out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads 0xC0 and 0xC1 could begin only overlong forms of ASCII, so they end in the invalid
  // branch together with stray continuation bytes.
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
  // The length test must come first, as byte(1) would otherwise read past the end of a truncated
  // sequence. E0 80 80 fails here because 0x80 is below the 0xA0 bound.
  if (text.size() < size || byte(1) < low || byte(1) > high) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    if (!IsContinuation(byte(i))) return invalid;
    // C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  return {rune, size};
}

void AppendUtf8(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementRune;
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
    // A U+FFFD already in the text takes three bytes, so it does not count as invalid and is
    // copied through.
    if (IsInvalidByte(decoded)) {
      AppendUtf8(out, kReplacementRune);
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
    if (IsInvalidByte(decoded)) return false;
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

}  // namespace quorel::base
