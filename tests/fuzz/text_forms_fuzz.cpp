// The text forms: quoting, durations, white-space trimming and UTF-8 repair. A quoted
// text is printable ASCII-safe UTF-8 that unquotes to the original; a duration prints to a
// form that parses back to it; a parsed duration survives printing; trimming and repair keep
// to their contracts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/core/quote.h"
#include "base/core/time.h"
#include "base/core/utf8.h"
#include "base/formats/duration.h"
#include "base/formats/text_forms.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

// Puts one fuzz input through checks of quoting, durations, trimming and UTF-8 repair, comparing
// each answer with a stated property or with a second way of reaching it. LLVMFuzzerTestOneInput
// hands the whole input to the text checks and, when it is long enough, also reads its first eight
// bytes as a raw duration count. CheckQuote leans on Unquote, a separate reader of the escapes,
// which gets its numbers from HexValue. The checks share no state, so each can fail on its own.
std::optional<std::uint32_t> HexValue(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // "1F" gives 1, then 1 * 16 + 15 = 31. Eight digits, the most Unquote passes, just fill the 32
    // bits; a ninth would push the first one out.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Reads back the escapes QuoteText writes; nullopt for anything else.
std::optional<std::string> Unquote(std::string_view quoted) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  while (!quoted.empty()) {
    const char c = quoted.front();
    quoted.remove_prefix(1);
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (quoted.empty()) return std::nullopt;
    const char kind = quoted.front();
    quoted.remove_prefix(1);
    constexpr std::string_view kSimple = "abfnrtv\\\"";
    constexpr std::string_view kMeaning = "\a\b\f\n\r\t\v\\\"";
    // The two strings run in step: 'n' is at index 3 of kSimple, and index 3 of kMeaning is the
    // newline. A new escape must go to the same place in both.
    if (const auto at = kSimple.find(kind); at != std::string_view::npos) {
      out += kMeaning[at];
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || quoted.size() < digits) return std::nullopt;
    const auto value = HexValue(quoted.substr(0, digits));
    quoted.remove_prefix(digits);
    if (!value) return std::nullopt;
    if (kind == 'x') {
      // \xff stands for the single byte 0xFF, not for the two bytes that encode U+00FF, so bytes
      // that are not valid UTF-8 also come back unchanged.
      out += static_cast<char>(*value);
    } else {
      // Surrogates and values above 0x10FFFF are no characters and have no UTF-8 form.
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
      base::AppendUtf8(out, static_cast<char32_t>(*value));
    }
  }
  return out;
}

void CheckQuote(std::string_view text) {
  const std::string quoted = base::QuoteText(text);
  Require(IsValidUtf8(quoted), "a quoted text is valid UTF-8");
  for (const char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    Require(byte >= 0x20 && byte != 0x7f, "a quoted text holds no control byte");
  }
  // A nullopt never equals a text, so a form that Unquote refuses fails here too.
  Require(Unquote(quoted) == text, "a quoted text unquotes to the original");
}

void CheckDuration(base::Duration duration) {
  const std::string text = base::FormatDuration(duration);
  Require(base::ParseDuration(text) == duration, "a printed duration parses back");
}

void CheckParsedDuration(std::string_view text) {
  const auto parsed = base::ParseDuration(text);
  if (!parsed) return;
  CheckDuration(*parsed);
}

void CheckTrim(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  // An empty result may point anywhere, so only a non-empty one is held to the bounds of the text.
  Require(trimmed.empty() ||
              (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()),
          "trimming gives a part of the text");
  Require(base::TrimSpace(trimmed) == trimmed, "trimming twice changes nothing");
  if (!trimmed.empty())
    Require(!base::IsSpace(base::DecodeRune(trimmed).rune), "no white space is left in front");
}

void CheckUtf8(std::string_view text) {
  const std::string repaired = base::ToValidUtf8(text);
  Require(IsValidUtf8(repaired), "repair gives valid UTF-8");
  Require(!IsValidUtf8(text) || repaired == text, "valid UTF-8 is kept");
  Require(base::RuneCount(repaired) == base::RuneCount(text), "repair keeps the rune count");
  std::size_t runes = 0;
  std::string rebuilt;
  for (std::string_view rest = text; !rest.empty(); ++runes) {
    const auto [rune, size] = base::DecodeRune(rest);
    // Comes before remove_prefix: a size of zero would keep the loop from ending, and one beyond
    // the rest would be undefined behaviour.
    Require(size >= 1 && size <= rest.size(), "a rune takes bytes of the text");
    base::AppendUtf8(rebuilt, rune);
    rest.remove_prefix(size);
  }
  Require(runes == base::RuneCount(text), "decoding counts the runes");
  Require(rebuilt == repaired, "decoding rune by rune repairs the same way");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel::fuzz;
  const std::string_view text = AsText(data, size);
  CheckQuote(text);
  CheckParsedDuration(text);
  CheckTrim(text);
  CheckUtf8(text);
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    // Copied because the input may not be aligned for a 64-bit read. Raw counts reach the
    // extremes, negative ones included, that random text seldom spells.
    std::memcpy(&count, data, sizeof count);
    CheckDuration(quorel::base::Duration(count));
  }
  return 0;
}
