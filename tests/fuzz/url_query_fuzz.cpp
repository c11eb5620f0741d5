// Query strings as links and forms bring them. Escaping reads back exactly and uses only the
// safe characters; a pair list reads the same strictly or not at all; QueryValue gives the
// first value of a key; unescaping never lengthens a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/net/url_query.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

bool IsHexUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsEscapedForm(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHexUpper(text[i + 1]) || !IsHexUpper(text[i + 2])) return false;
      i += 2;
      continue;
    }
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '+';
    if (!safe) return false;
  }
  return true;
}

void CheckEscaping(std::string_view text) {
  const std::string escaped = base::QueryEscape(text);
  Require(IsEscapedForm(escaped), "an escaped text holds only safe characters and %XX");
  Require(escaped.size() <= 3 * text.size(), "escaping at most triples a text");
  Require(base::QueryUnescape(escaped) == text, "an escaped text unescapes to itself");
}

void CheckPairs(std::string_view query) {
  const auto pairs = base::ParseQuery(query);
  const auto pieces = static_cast<std::size_t>(std::ranges::count(query, '&')) + 1;
  Require(pairs.size() <= pieces, "at most one pair per piece");
  if (const auto strict = base::ParseQueryStrict(query)) Require(*strict == pairs, "strict reading agrees");
  for (const auto& [key, value] : pairs) {
    const auto first = std::ranges::find(pairs, key, &decltype(pairs)::value_type::first);
    Require(base::QueryValue(query, key) == first->second, "query_value gives the first value");
  }
  if (pairs.empty()) return;
  // A key that no pair has: the first key with a byte appended.
  const std::string absent = pairs.front().first + "\x01";
  if (std::ranges::find(pairs, absent, &decltype(pairs)::value_type::first) == pairs.end()) {
    Require(!base::QueryValue(query, absent).has_value(), "an absent key has no value");
  }
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel::fuzz;
  const std::string_view text = AsText(data, size);
  CheckEscaping(text);
  CheckPairs(text);
  if (const auto unescaped = quorel::base::QueryUnescape(text)) {
    Require(unescaped->size() <= text.size(), "unescaping never lengthens a text");
  }
  return 0;
}
