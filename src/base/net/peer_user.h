// Who is at the other end of a TCP connection on this machine: the user that owns the peer's
// socket. The local configuration site serves its own user with it, and a starting client
// checks with it that the site it found is its user's.
//
// Linux asks the kernel's socket table (sock_diag) for the exact address pair, which holds
// every live connection of every user. macOS can list the sockets of the asking user's
// processes only, and connections that go through its user-space networking (Safari's, on
// macOS 15) have no socket there at all: a socket it does not find may be alive, and its owner
// is unknown.
// Threading: pure lookups, callable from any thread; each call blocks briefly on the kernel.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/core/error.h"
#include "base/net/tcp_endpoint.h"

namespace quorel::base {

// Whether a peer that PeerUser does not find may still be connected (macOS), rather than
// certainly gone (Linux).
extern const bool kUnfoundPeersMayBeConnected;

// The user id owning the socket at `peer` that is connected to `local` (the asking process's
// end), or nullopt when no such socket is visible here: the owner is unknown (see above).
// Errors: the system's, prefixed "find the peer's user: ".
[[nodiscard]] Result<std::optional<uid_t>> PeerUser(const TcpEndpoint& local, const TcpEndpoint& peer);

}  // namespace quorel::base
