#include "base/net/net_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <string>

#include "base/formats/text_forms.h"

namespace quorel::base {
namespace {

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// inet_pton accepts exactly the strict forms wanted here: four decimal parts without leading
// zeros for IPv4, and no zone for IPv6. A NUL inside the text would cut it short, so refuse it.
template <std::size_t N>
bool parse_address(int family, std::string_view host, std::array<std::uint8_t, N>& bytes) {
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  return inet_pton(family, text.c_str(), bytes.data()) == 1;
}

bool is_mapped_loopback(const std::array<std::uint8_t, 16>& bytes) {
  const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      bytes[10] == 0xff && bytes[11] == 0xff;
  return mapped && bytes[12] == 127;
}

bool is_ipv6_loopback(const std::array<std::uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         bytes[15] == 1;
}

}  // namespace

bool isLoopback(std::string_view host) {
  std::array<std::uint8_t, 4> v4{};
  if (parse_address(AF_INET, host, v4)) return v4[0] == 127;
  std::array<std::uint8_t, 16> v6{};
  if (parse_address(AF_INET6, host, v6)) return is_ipv6_loopback(v6) || is_mapped_loopback(v6);
  return false;
}

std::string_view urlHostname(std::string_view host_and_port) {
  std::string_view host = host_and_port;
  if (const auto colon = host.rfind(':');
      colon != std::string_view::npos && all_digits(host.substr(colon + 1))) {
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']') && host.size() >= 2)
    host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<boost::urls::url_view> parse_url_reference(std::string_view text) {
  const auto url = boost::urls::parse_uri_reference(text);
  if (!url) return std::nullopt;
  const std::string_view path = url->encoded_path();
  if (url->has_authority() && !path.empty() && !path.starts_with('/')) return std::nullopt;
  return *url;
}

std::optional<boost::urls::url_view> parse_url(std::string_view text) {
  auto url = parse_url_reference(text);
  if (!url || !url->has_scheme()) return std::nullopt;
  return url;
}

UrlTransport url_transport(const boost::urls::url_view& url) {
  const std::string_view scheme = url.scheme();
  if (ascii_equal_fold(scheme, "https")) return UrlTransport::https;
  if (!ascii_equal_fold(scheme, "http")) return UrlTransport::other;
  const std::string_view host = urlHostname(url.encoded_host_and_port());
  return host == "localhost" || isLoopback(host) ? UrlTransport::local_http : UrlTransport::remote_http;
}

}  // namespace quorel::base
