// Texts that a log line or an error shows: quoted text, and the escaped, shortened form in which
// a peer's text enters a log line or an error text. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace quorel::base
