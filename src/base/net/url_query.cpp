#include "base/net/url_query.h"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quorel::base {
namespace {

std::optional<std::string> unescape(std::string_view text, bool plus_is_space) {
  const auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = plus_is_space;
  return escaped->decode(options);
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Appends the readable pairs of `query` to `pairs`; returns how many were dropped.
std::size_t read_pairs(std::string_view query, QueryPairs& pairs) {
  std::size_t dropped = 0;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      ++dropped;
      continue;
    }
    const auto equals = pair.find('=');
    auto key = query_unescape(pair.substr(0, equals));
    auto value =
        query_unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (key && value) {
      pairs.emplace_back(std::move(*key), std::move(*value));
    } else {
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace

std::optional<std::string> query_unescape(std::string_view text) { return unescape(text, true); }

std::optional<std::string> path_unescape(std::string_view text) { return unescape(text, false); }

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  read_pairs(query, pairs);
  return pairs;
}

std::optional<QueryPairs> parse_query_strict(std::string_view query) {
  QueryPairs pairs;
  if (read_pairs(query, pairs) != 0) return std::nullopt;
  return pairs;
}

std::string query_escape(std::string_view text) {
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  return boost::urls::encode(text, boost::urls::unreserved_chars, options);
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  for (auto& [name, value] : parse_query(query)) {
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

}  // namespace quorel::base
