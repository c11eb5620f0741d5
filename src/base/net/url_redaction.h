// The one form in which a URL given by the user (the server address) appears in log lines and
// error texts: its user information, which may hold a password or a token, replaced by "***".
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorel::base {

// `url` with everything before the last "@" of its authority replaced by "***":
// "http://user:pw@host:9/p" gives "http://***@host:9/p". The authority follows the first "//"
// when that comes before any "/", "?" or "#", else it starts the text ("user:pw@host" gives
// "***@host"); it ends at the next "/", "?" or "#". Works on texts that do not parse as URLs
// too, since those reach error texts as well. A URL without user information is returned as is.
[[nodiscard]] std::string RedactedUrl(std::string_view url);

}  // namespace quorel::base
