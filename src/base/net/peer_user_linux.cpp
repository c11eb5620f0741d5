#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/core/os_error.h"
#include "base/core/unique_fd.h"
#include "base/net/peer_user.h"

namespace quorel::base {
namespace {

// TCP states of the kernel's socket table (include/net/tcp_states.h).
constexpr std::uint8_t kTimeWait = 6;
constexpr std::uint8_t kNewSynReceived = 12;

// An address as the socket table keys it: IPv4 in the first word, IPv6 in all four.
struct TableAddress {
  int family = AF_INET;
  std::array<std::uint32_t, 4> words{};
};

std::optional<TableAddress> ToTableAddress(const std::string& text) {
  TableAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.words.data()) == 1) return address;
  address.family = AF_INET6;
  if (::inet_pton(AF_INET6, text.c_str(), address.words.data()) == 1) return address;
  return std::nullopt;
}

// An IPv4 address as a dual-stack socket holds it: ::ffff:a.b.c.d.
TableAddress Mapped(const TableAddress& v4) {
  TableAddress mapped{.family = AF_INET6, .words = {0, 0, htonl(0xffff), v4.words[0]}};
  return mapped;
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// Asks for the one socket whose own end is `source` and whose other end is `destination`.
// nullopt: the kernel knows no such socket, or none with an owner.
Result<std::optional<uid_t>> LookUp(int netlink, const TableAddress& source, std::uint16_t source_port,
                                    const TableAddress& destination, std::uint16_t destination_port) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No NLM_F_DUMP: an exact lookup by the address pair, not a walk over the table.
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = static_cast<std::uint8_t>(source.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(source_port);
  request.body.id.idiag_dport = htons(destination_port);
  std::memcpy(request.body.id.idiag_src, source.words.data(), sizeof(request.body.id.idiag_src));
  std::memcpy(request.body.id.idiag_dst, destination.words.data(), sizeof(request.body.id.idiag_dst));
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
    return Fail(fmt::format("find the peer's user: send to the socket table: {}", ErrnoText(errno)));
  }
  alignas(nlmsghdr) std::array<char, 8192> reply{};
  ssize_t received = 0;
  do {
    received = ::recv(netlink, reply.data(), reply.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0)
    return Fail(fmt::format("find the peer's user: read the socket table: {}", ErrnoText(errno)));
  auto length = static_cast<std::uint32_t>(received);
  for (const auto* message = reinterpret_cast<const nlmsghdr*>(reply.data()); NLMSG_OK(message, length);
       message = NLMSG_NEXT(message, length)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
      if (error->error == -ENOENT) return std::optional<uid_t>();
      return Fail(fmt::format("find the peer's user: {}", ErrnoText(-error->error)));
    }
    if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      // A closed end waiting out TIME_WAIT has no owner any more, and a half-open one has none
      // yet (the kernel reports user 0 for both).
      if (found->idiag_state == kTimeWait || found->idiag_state == kNewSynReceived)
        return std::optional<uid_t>();
      return std::optional<uid_t>(found->idiag_uid);
    }
  }
  return Fail("find the peer's user: the socket table gave no answer");
}

}  // namespace

const bool kUnfoundPeersMayBeConnected = false;

Result<std::optional<uid_t>> PeerUser(const TcpEndpoint& local, const TcpEndpoint& peer) {
  const auto local_address = ToTableAddress(local.address);
  const auto peer_address = ToTableAddress(peer.address);
  if (!local_address || !peer_address || local_address->family != peer_address->family) {
    return Fail(fmt::format("find the peer's user: not a numeric address pair: {} and {}", local.address,
                            peer.address));
  }
  const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink.Valid())
    return Fail(fmt::format("find the peer's user: open the socket table: {}", ErrnoText(errno)));
  // The peer's socket has the peer's end as its own.
  auto found = LookUp(netlink.Get(), *peer_address, peer.port, *local_address, local.port);
  if (!found) return Fail(found.error());
  // A dual-stack (IPv6) socket that reached an IPv4 address keeps both ends in mapped form.
  if (!*found && peer_address->family == AF_INET) {
    found = LookUp(netlink.Get(), Mapped(*peer_address), peer.port, Mapped(*local_address), local.port);
    if (!found) return Fail(found.error());
  }
  return *found;
}

}  // namespace quorel::base
