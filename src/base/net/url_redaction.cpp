/*
 * Finds the authority by plain text search, without parsing, and masks what precedes its last "@".
 */
#include "base/net/url_redaction.h"

#include <algorithm>

namespace quorel::base {

std::string RedactedUrl(std::string_view url) {
  constexpr std::string_view kEnds = "/?#";
  const std::size_t slashes = url.find("//");
  const std::size_t start =
      slashes != std::string_view::npos && url.find_first_of(kEnds) == slashes ? slashes + 2 : 0;
  const std::size_t end = std::min(url.find_first_of(kEnds, start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string redacted(url.substr(0, start));
  redacted += "***";
  redacted += url.substr(start + at);
  return redacted;
}

}  // namespace quorel::base
