/*
 * Splits the text at its last colon, then accepts it only if both halves are valid as a whole.
 */
#include "base/net/tcp_endpoint.h"

#include <arpa/inet.h>

#include <charconv>

namespace quorel::base {

std::optional<TcpEndpoint> TcpEndpoint::Parse(std::string_view address_and_port) {
  const std::size_t colon = address_and_port.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string address(address_and_port.substr(0, colon));
  const std::string_view digits = address_and_port.substr(colon + 1);
  std::uint16_t port = 0;
  // Out-of-range values such as "65536" set error, while trailing text as in "80x" leaves end
  // short of the last character.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Large enough for either address family; only inet_pton's verdict is used.
  in6_addr ignored{};
  if (::inet_pton(AF_INET, address.c_str(), &ignored) != 1 &&
      ::inet_pton(AF_INET6, address.c_str(), &ignored) != 1)
    return std::nullopt;
  return TcpEndpoint{.address = address, .port = port};
}

}  // namespace quorel::base
