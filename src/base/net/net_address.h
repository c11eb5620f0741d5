// Address tests shared by everything that decides whether a URL stays on this computer.
// Pure and thread-safe.
#pragma once

#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::base {

// True when `host` is an IP address on the loopback network: dotted-decimal IPv4 with exactly
// four parts and no leading zeros in 127.0.0.0/8, or IPv6 without a zone that is ::1 or an
// IPv4-mapped address in 127.0.0.0/8. Host names are never looked up.
[[nodiscard]] bool IsLoopback(std::string_view host);

// The host of a URL's "host[:port]" part: a ":port" suffix is
// dropped only when it is all digits or empty, then the brackets of an IPv6 literal go.
[[nodiscard]] std::string_view UrlHostname(std::string_view host_and_port);

// An absolute URL or a relative reference ("//host/path") parsed by RFC 3986, or nullopt. The
// view refers to `text`, which must outlive it. Boost.URL 1.81 alone lets a path follow an
// authority without a "/" (it reads "http://127.0.0.1.evil/" as host 127.0.0.1 with path
// ".evil/", and "https://h:abc" as host "h:" with path "abc"); such texts are refused here.
[[nodiscard]] std::optional<boost::urls::url_view> ParseUrlReference(std::string_view text);

// ParseUrlReference limited to absolute URLs, those with a scheme.
[[nodiscard]] std::optional<boost::urls::url_view> ParseUrl(std::string_view text);

// How a secret sent to a URL travels. Plain http is acceptable only to this computer: the host
// (UrlHostname) is exactly "localhost" or satisfies IsLoopback. The host is compared as
// written, so a percent-escaped one ("%6cocalhost") never counts as this computer.
enum class UrlTransport {
  kHttps,       // scheme https, in any letter case
  kLocalHttp,   // scheme http, in any letter case, to this computer
  kRemoteHttp,  // scheme http to any other host
  kOther,       // any other scheme, or none
};
[[nodiscard]] UrlTransport TransportOf(const boost::urls::url_view& url);

}  // namespace quorel::base
