// Reading and writing URL query strings and path escapes in the form HTML forms use
// (application/x-www-form-urlencoded: "+" is a space); the escapes themselves are Boost.URL's.
// Also the split of a request target into its path and query.
// Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::base {

// A request target as sent ("/path?query"), or a URL without its fragment, split at its first
// "?". Both parts are still escaped; the query is empty when there is no "?". They view the
// target's text.
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
[[nodiscard]] TargetParts SplitTarget(std::string_view target);

// A query component: %XX escapes decoded (two hex digits required), "+" read as a space.
// nullopt on a bad escape.
[[nodiscard]] std::optional<std::string> QueryUnescape(std::string_view text);

// A path component: %XX escapes decoded as above, "+" kept; nullopt on a bad escape.
[[nodiscard]] std::optional<std::string> PathUnescape(std::string_view text);

// Pairs in order of appearance. Pairs are split on "&"; a pair holding ";" or a bad escape is
// dropped, an empty pair skipped; key and value split at the first "=" (no "=": empty value).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// Like ParseQuery, but nullopt when any pair had to be dropped (form submissions are refused
// rather than read in part).
[[nodiscard]] std::optional<std::vector<std::pair<std::string, std::string>>> ParseQueryStrict(
    std::string_view query);

// A query component: ASCII letters, digits and "-_.~" stay, a space becomes "+", every other
// byte becomes "%XX" with upper-case hex digits.
[[nodiscard]] std::string QueryEscape(std::string_view text);

// The first value of `key` in `query`, or nullopt when the key is absent.
[[nodiscard]] std::optional<std::string> QueryValue(std::string_view query, std::string_view key);

}  // namespace quorel::base
