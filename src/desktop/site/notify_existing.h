// The single-instance probe: a short request to the configuration site of a client that may
// already run on this machine, which also hands it what this start was asked to do.
//
// Each user has one client. The site on kLocalPort belongs to whichever user's client started
// first; the client of any other user serves on a port the system chose and records it in the
// user's own configuration directory (site_port_record.h), where a later start finds it.
//
// Another account can hold kLocalPort first with a server that answers anything. A probe
// therefore asks, once connected and before it sends anything (the server hint included),
// whether the socket that accepted the connection is this user's; when it is not, it counts as
// another user's client.
//
// Threading: may be called from any thread; each probe blocks for at most 700 milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/core/environment.h"
#include "base/net/tcp_endpoint.h"
#include "desktop/site/local_ui.h"

namespace quorel::desktop {

// Whether the other end of a connection from `local` to `remote` is a socket of this user.
using OwnServerCheck = std::function<bool(const base::TcpEndpoint& local, const base::TcpEndpoint& remote)>;

// The real check (base::PeerUser). A server's end shows on macOS only once the server has
// accepted the connection, so an unknown owner is asked again for a short while; what stays
// unknown is not this user's.
[[nodiscard]] bool ServerIsThisUsers(const base::TcpEndpoint& local, const base::TcpEndpoint& remote);

// What a probe found on a port.
enum class ExistingClient {
  kNone,       // nothing answered as a client
  kOwn,        // this user's client answered: it has what this start asked for
  kOtherUser,  // another user's client holds the port and refused this user
};

// GET http://127.0.0.1:PORT/open?ping=1, with "&background=1" when `openConfiguration` asks the
// running client to open its page and "&server=" and the query-escaped hint when `server_hint` is
// not empty (sent as given, not trimmed). kOtherUser, with nothing sent, when `own_server` says
// the accepting socket is not this user's; otherwise kOwn exactly when a client answered 200
// within 700 ms, kOtherUser when it answered 403, and kNone for every failure. Never goes
// through a proxy (it gives its client no proxy variables).
[[nodiscard]] ExistingClient ProbeExisting(bool open_configuration, std::string_view server_hint,
                                           std::uint16_t port,
                                           const OwnServerCheck& own_server = ServerIsThisUsers);

// ProbeExisting() == kOwn. `port` is for tests.
[[nodiscard]] bool NotifyExisting(bool open_configuration, std::string_view server_hint,
                                  std::uint16_t port = kLocalPort);

// Hands over to this user's running client wherever it serves: kLocalPort first and, when that
// belongs to another user, the port recorded in the configuration directory of `environment`.
// kOwn: a client of this user took the request; kOtherUser: kLocalPort belongs to another user
// and no client of this user answered; kNone: nothing holds kLocalPort.
[[nodiscard]] ExistingClient HandOverToExisting(bool open_configuration, std::string_view server_hint,
                                                const base::Environment& environment,
                                                std::uint16_t port = kLocalPort);

}  // namespace quorel::desktop
