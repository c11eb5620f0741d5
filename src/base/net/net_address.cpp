#include "base/net/net_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <string>

#include "base/core/ascii.h"

namespace quorel::base {
namespace {

bool AllDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// inet_pton accepts exactly the strict forms wanted here: four decimal parts without leading
// zeros for IPv4, and no zone for IPv6. A NUL inside the text would cut it short, so refuse it.
template <std::size_t N>
bool ParseAddress(int family, std::string_view host, std::array<std::uint8_t, N>& bytes) {
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  return inet_pton(family, text.c_str(), bytes.data()) == 1;
}

bool IsMappedLoopback(const std::array<std::uint8_t, 16>& bytes) {
  const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      bytes[10] == 0xff && bytes[11] == 0xff;
  return mapped && bytes[12] == 127;
}

bool IsIpv6Loopback(const std::array<std::uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         bytes[15] == 1;
}

}  // namespace

bool IsLoopback(std::string_view host) {
  std::array<std::uint8_t, 4> v4{};
  if (ParseAddress(AF_INET, host, v4)) return v4[0] == 127;
  std::array<std::uint8_t, 16> v6{};
  if (ParseAddress(AF_INET6, host, v6)) return IsIpv6Loopback(v6) || IsMappedLoopback(v6);
  return false;
}

std::string_view UrlHostname(std::string_view host_and_port) {
  std::string_view host = host_and_port;
  if (const auto colon = host.rfind(':');
      colon != std::string_view::npos && AllDigits(host.substr(colon + 1))) {
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']') && host.size() >= 2)
    host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<boost::urls::url_view> ParseUrlReference(std::string_view text) {
  const auto url = boost::urls::parse_uri_reference(text);
  if (!url) return std::nullopt;
  const std::string_view path = url->encoded_path();
  if (url->has_authority() && !path.empty() && !path.starts_with('/')) return std::nullopt;
  return *url;
}

std::optional<boost::urls::url_view> ParseUrl(std::string_view text) {
  auto url = ParseUrlReference(text);
  if (!url || !url->has_scheme()) return std::nullopt;
  return url;
}

UrlTransport TransportOf(const boost::urls::url_view& url) {
  const std::string_view scheme = url.scheme();
  if (AsciiEqualFold(scheme, "https")) return UrlTransport::kHttps;
  if (!AsciiEqualFold(scheme, "http")) return UrlTransport::kOther;
  const std::string_view host = UrlHostname(url.encoded_host_and_port());
  return host == "localhost" || IsLoopback(host) ? UrlTransport::kLocalHttp : UrlTransport::kRemoteHttp;
}

}  // namespace quorel::base
