// Who is at the other end of a TCP connection on this machine: the user that owns the peer's
// socket. The local configuration site serves only its own user with it.
//
// Linux asks the kernel's socket table (sock_diag) for the exact address pair; macOS looks for
// the peer's socket among the processes of the asking user, so there a peer of any other user
// is reported as not found.
// Threading: pure lookups, callable from any thread; each call blocks briefly on the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace quorel::base {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct TcpEndpoint {
  std::string address;
  std::uint16_t port = 0;

  // "127.0.0.1:48418" or "::1:8080" (no brackets, the port after the last colon); nullopt when
  // the address is not numeric or the port is not a decimal number up to 65535.
  [[nodiscard]] static std::optional<TcpEndpoint> Parse(std::string_view address_and_port);
};

// The user id owning the socket at `peer` that is connected to `local` (this process's end).
// Errors: "find the peer's user: no such connection" when the connection is unknown (it closed
// already, or, on macOS, it belongs to another user), or the system's error.
[[nodiscard]] Result<uid_t> PeerUser(const TcpEndpoint& local, const TcpEndpoint& peer);

}  // namespace quorel::base
