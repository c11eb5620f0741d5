#include <arpa/inet.h>
#include <libproc.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/net/peer_user.h"

namespace quorel::base {
namespace {

// The ids of this user's processes; the list may have grown between the two calls, so it is
// asked for with room to spare.
std::vector<pid_t> ProcessesOf(uid_t user) {
  const int needed = ::proc_listpids(PROC_UID_ONLY, user, nullptr, 0);
  if (needed <= 0) return {};
  std::vector<pid_t> pids(static_cast<std::size_t>(needed) / sizeof(pid_t) + 64);
  const int filled =
      ::proc_listpids(PROC_UID_ONLY, user, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(filled > 0 ? static_cast<std::size_t>(filled) / sizeof(pid_t) : 0);
  return pids;
}

std::vector<proc_fdinfo> DescriptorsOf(pid_t pid) {
  const int needed = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (needed <= 0) return {};
  std::vector<proc_fdinfo> descriptors(static_cast<std::size_t>(needed) / sizeof(proc_fdinfo) + 16);
  const int filled = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(),
                                    static_cast<int>(descriptors.size() * sizeof(proc_fdinfo)));
  descriptors.resize(filled > 0 ? static_cast<std::size_t>(filled) / sizeof(proc_fdinfo) : 0);
  return descriptors;
}

// Whether `info` is the TCP socket whose own end is `peer` and whose other end is `local`.
bool IsPeerSocket(const socket_fdinfo& info, const TcpEndpoint& local, const TcpEndpoint& peer,
                  const in_addr& peer_v4) {
  if (info.psi.soi_kind != SOCKINFO_TCP) return false;
  const in_sockinfo& ends = info.psi.soi_proto.pri_tcp.tcpsi_ini;
  if (ends.insi_lport != htons(peer.port) || ends.insi_fport != htons(local.port)) return false;
  // IPv4 and IPv4-mapped ends alike keep the IPv4 address here.
  return std::memcmp(&ends.insi_laddr.ina_46.i46a_addr4, &peer_v4, sizeof(peer_v4)) == 0;
}

}  // namespace

const bool kUnfoundPeersMayBeConnected = true;

Result<std::optional<uid_t>> PeerUser(const TcpEndpoint& local, const TcpEndpoint& peer) {
  in_addr peer_v4{};
  if (::inet_pton(AF_INET, peer.address.c_str(), &peer_v4) != 1) {
    return Fail("find the peer's user: not an IPv4 address: " + peer.address);
  }
  // Only this user's processes can be asked for their sockets: a peer not among them is
  // another user's, or has no socket that the system shows.
  const uid_t user = ::geteuid();
  for (const pid_t pid : ProcessesOf(user)) {
    for (const proc_fdinfo& descriptor : DescriptorsOf(pid)) {
      if (descriptor.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
      socket_fdinfo info{};
      if (::proc_pidfdinfo(pid, descriptor.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof(info)) !=
          static_cast<int>(sizeof(info))) {
        continue;
      }
      if (IsPeerSocket(info, local, peer, peer_v4)) return std::optional<uid_t>(user);
    }
  }
  return std::optional<uid_t>();
}

}  // namespace quorel::base
