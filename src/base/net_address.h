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
[[nodiscard]] bool isLoopback(std::string_view host);

// The host of a URL's "host[:port]" part as Go's URL.Hostname() gives it: a ":port" suffix is
// dropped only when it is all digits or empty, then the brackets of an IPv6 literal go.
[[nodiscard]] std::string_view urlHostname(std::string_view host_and_port);

// An absolute URL parsed by RFC 3986, or nullopt. The view refers to `text`, which must outlive
// it. Boost.URL 1.81 alone lets a path follow an authority without a "/" (it reads
// "http://127.0.0.1.evil/" as host 127.0.0.1 with path ".evil/"); such texts are refused here.
[[nodiscard]] std::optional<boost::urls::url_view> parse_url(std::string_view text);

}  // namespace quorel::base
