// Reading and writing URL query strings and path escapes the way Go's url.ParseQuery,
// url.QueryEscape and url.PathUnescape do; the escapes themselves are Boost.URL's.
// Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::base {

// url.QueryUnescape: %XX escapes decoded (two hex digits required), "+" read as a space.
// nullopt on a bad escape.
[[nodiscard]] std::optional<std::string> query_unescape(std::string_view text);

// url.PathUnescape: %XX escapes decoded as above, "+" kept; nullopt on a bad escape.
[[nodiscard]] std::optional<std::string> path_unescape(std::string_view text);

// Pairs in order of appearance. Pairs are split on "&"; a pair holding ";" or a bad escape is
// dropped, an empty pair skipped; key and value split at the first "=" (no "=": empty value).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Like parse_query, but nullopt when any pair had to be dropped, as url.ParseQuery reports an
// error for it (form submissions are refused rather than read in part).
[[nodiscard]] std::optional<std::vector<std::pair<std::string, std::string>>> parse_query_strict(
    std::string_view query);

// url.QueryEscape: ASCII letters, digits and "-_.~" stay, a space becomes "+", every other
// byte becomes "%XX" with upper-case hex digits.
[[nodiscard]] std::string query_escape(std::string_view text);

// The first value of `key` in `query` (url.Values.Get), or nullopt when the key is absent.
[[nodiscard]] std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace quorel::base
