// The UTF-8 codec: decoding one sequence, encoding a code point, validity, repair and counting.
// Invalid bytes count one each and stand for U+FFFD. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorel::base {

// What an invalid byte decodes to.
inline constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point and the number of
// bytes it takes; an invalid or truncated sequence gives {U+FFFD, 1}; empty text gives {0, 0}.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};
[[nodiscard]] DecodedRune DecodeRune(std::string_view text);

// Appends the encoding of `rune`; a surrogate or a value past U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t rune);

// Replaces each byte that is not part of a valid UTF-8 sequence with U+FFFD (one per byte).
[[nodiscard]] std::string ToValidUtf8(std::string_view text);

// Whether every byte of `text` is part of a valid UTF-8 sequence (ToValidUtf8 would change
// nothing).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Number of code points, each invalid byte counting as one.
[[nodiscard]] std::size_t RuneCount(std::string_view text);

// Whether the byte at the start of `text` is invalid: it decodes to U+FFFD in one byte.
[[nodiscard]] inline bool IsInvalidByte(const DecodedRune& decoded) {
  return decoded.rune == kReplacementRune && decoded.size == 1;
}

}  // namespace quorel::base
