// One end of a TCP connection on this machine, as the lookups of its owner and the HTTP client's
// connection hook name it. A plain value; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::base {

// A numeric IPv4 or IPv6 address and a port.
struct TcpEndpoint {
  std::string address;
  std::uint16_t port = 0;

  // "127.0.0.1:48418" or "::1:8080" (no brackets, the port after the last colon); nullopt when
  // the address is not numeric or the port is not a decimal number up to 65535.
  [[nodiscard]] static std::optional<TcpEndpoint> Parse(std::string_view address_and_port);
};

}  // namespace quorel::base
