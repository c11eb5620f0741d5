// Text forms that users and peers see, matching the formats of Go's standard library:
// %q quoting, time.Duration printing and parsing, strings.TrimSpace, UTF-8 repair; and the
// escaped, shortened form in which a peer's text enters a log line or an error text.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"

namespace quorel::base {

// strconv.Quote: "a\tb" -> "\"a\\tb\"". Printable runes (utf8proc categories L, M, N, P, S and
// the ASCII space) as they are; \a \b \f \n \r \t \v \\ \" escaped; other runes as \uXXXX or
// \UXXXXXXXX; bytes that are not valid UTF-8 as \xNN (lower-case hex).
[[nodiscard]] std::string go_quote(std::string_view text);

// Most runes of a peer's text (a server's reply, a received item's kind or name) that a log line
// or an error text shows.
inline constexpr std::size_t kLogTextLimit = 200;

// A peer's text as a log line may show it: the first kLogTextLimit runes, followed by
// "... (cut)" when more came. Within them every rune that go_quote escapes is escaped the same
// way except '"' and '\', so printable text reads as sent while no line feed or terminal
// control sequence gets through.
[[nodiscard]] std::string escape_for_log(std::string_view text);

// go_quote of a peer's text cut the same way: the quoted first kLogTextLimit runes, followed by
// "... (cut)" when more came.
[[nodiscard]] std::string quote_for_log(std::string_view text);

// time.Duration.String: 0s, 500ms, 1.5µs, 2s, 1m30s, 1h0m0s, -1.5s.
[[nodiscard]] std::string format_duration(Duration duration);

// time.ParseDuration: optional sign, then number+unit pairs (ns, us, µs, μs, ms, s, m, h);
// "0" alone is valid. nullopt on syntax errors and on overflow.
[[nodiscard]] std::optional<Duration> parse_duration(std::string_view text);

// strings.TrimSpace with Unicode white space.
[[nodiscard]] std::string_view trim_space(std::string_view text);

// Go's unicode.IsSpace for one code point.
[[nodiscard]] bool is_space(char32_t rune);

// Replaces each byte that is not part of a valid UTF-8 sequence with U+FFFD (one per byte).
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// Whether every byte of `text` is part of a valid UTF-8 sequence (to_valid_utf8 would change
// nothing).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Number of code points, each invalid byte counting as one (utf8.RuneCountInString).
[[nodiscard]] std::size_t rune_count(std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point and the number of
// bytes it takes; an invalid or truncated sequence gives {U+FFFD, 1}; empty text gives {0, 0}.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};
[[nodiscard]] DecodedRune decode_rune(std::string_view text);
void append_utf8(std::string& out, char32_t rune);

// A-Z to a-z; every other byte as it is. Independent of the process's locale.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

// Equality without regard to ASCII letter case (header names, media types, host names).
[[nodiscard]] bool ascii_equal_fold(std::string_view a, std::string_view b) noexcept;

}  // namespace quorel::base
