// Text forms that users and peers see: quoted text, durations, white-space trimming, UTF-8
// repair; and the
// escaped, shortened form in which a peer's text enters a log line or an error text.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"

namespace quorel::base {

// Quoted text: "a\tb" -> "\"a\\tb\"". Printable runes (utf8proc categories L, M, N, P, S and
// the ASCII space) as they are; \a \b \f \n \r \t \v \\ \" escaped; other runes as \uXXXX or
// \UXXXXXXXX; bytes that are not valid UTF-8 as \xNN (lower-case hex).
[[nodiscard]] std::string QuoteText(std::string_view text);

// Most runes of a peer's text (a server's reply, a received item's kind or name) that a log line
// or an error text shows.
inline constexpr std::size_t kLogTextLimit = 200;

// A peer's text as a log line may show it: the first kLogTextLimit runes, followed by
// "... (cut)" when more came. Within them every rune that QuoteText escapes is escaped the same
// way except '"' and '\', so printable text reads as sent while no line feed or terminal
// control sequence gets through.
[[nodiscard]] std::string EscapeForLog(std::string_view text);

// QuoteText of a peer's text cut the same way: the quoted first kLogTextLimit runes, followed by
// "... (cut)" when more came.
[[nodiscard]] std::string QuoteForLog(std::string_view text);

// A duration as logs and usage listings show it: 0s, 500ms, 1.5µs, 2s, 1m30s, 1h0m0s, -1.5s.
[[nodiscard]] std::string FormatDuration(Duration duration);

// time.ParseDuration: optional sign, then number+unit pairs (ns, us, µs, μs, ms, s, m, h);
// "0" alone is valid. nullopt on syntax errors and on overflow.
[[nodiscard]] std::optional<Duration> ParseDuration(std::string_view text);

// `text` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);
// `text` without every trailing "/" (a server address as the product joins paths to it).
[[nodiscard]] std::string_view TrimTrailingSlashes(std::string_view text);

// Whether a code point is Unicode white space (U+0085 and U+00A0 included).
[[nodiscard]] bool IsSpace(char32_t rune);

// Replaces each byte that is not part of a valid UTF-8 sequence with U+FFFD (one per byte).
[[nodiscard]] std::string ToValidUtf8(std::string_view text);

// Whether every byte of `text` is part of a valid UTF-8 sequence (ToValidUtf8 would change
// nothing).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Number of code points, each invalid byte counting as one.
[[nodiscard]] std::size_t RuneCount(std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point and the number of
// bytes it takes; an invalid or truncated sequence gives {U+FFFD, 1}; empty text gives {0, 0}.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};
[[nodiscard]] DecodedRune DecodeRune(std::string_view text);
void AppendUtf8(std::string& out, char32_t rune);

// A-Z to a-z; every other byte as it is. Independent of the process's locale.
[[nodiscard]] constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] inline std::string AsciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

// Equality without regard to ASCII letter case (header names, media types, host names).
[[nodiscard]] bool AsciiEqualFold(std::string_view a, std::string_view b) noexcept;

}  // namespace quorel::base
