/*
 * Splits and decodes query strings and encodes their components. ReadPairs does the parsing for
 * both ParseQuery, which ignores its count of dropped pairs, and ParseQueryStrict, which refuses
 * the query unless that count is zero. QueryValue searches the lenient result.
 */
#include "base/net/url_query.h"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quorel::base {
namespace {

std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  // Checks every escape up front, so the decoding below works on valid input only.
  const auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = plus_is_space;
  return escaped->decode(options);
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Appends the readable pairs of `query` to `pairs`; returns how many were dropped.
std::size_t ReadPairs(std::string_view query, QueryPairs& pairs) {
  std::size_t dropped = 0;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Tested on the still escaped text, so "%3B" is accepted and decodes to ";".
    if (pair.find(';') != std::string_view::npos) {
      ++dropped;
      continue;
    }
    // Splitting comes before decoding, so an escaped "=" stays in its component: "a%3Db=c" gives
    // key "a=b" and value "c".
    const auto equals = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, equals));
    auto value =
        QueryUnescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (key && value) {
      pairs.emplace_back(std::move(*key), std::move(*value));
    } else {
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace

TargetParts SplitTarget(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {.path = target, .query = {}};
  return {.path = target.substr(0, question), .query = target.substr(question + 1)};
}

std::optional<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }

std::optional<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

QueryPairs ParseQuery(std::string_view query) {
  QueryPairs pairs;
  ReadPairs(query, pairs);
  return pairs;
}

std::optional<QueryPairs> ParseQueryStrict(std::string_view query) {
  QueryPairs pairs;
  if (ReadPairs(query, pairs) != 0) return std::nullopt;
  return pairs;
}

std::string QueryEscape(std::string_view text) {
  boost::urls::encoding_opts options;
  // Only the space becomes "+"; a literal plus is escaped, so "a b+c" gives "a+b%2Bc" and
  // QueryUnescape restores it.
  options.space_as_plus = true;
  return boost::urls::encode(text, boost::urls::unreserved_chars, options);
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  for (auto& [name, value] : ParseQuery(query)) {
    // Moving out is fine because the pairs belong to this loop's temporary vector. Dropped pairs
    // are not seen here, so a later readable one with the same key can match.
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

}  // namespace quorel::base
