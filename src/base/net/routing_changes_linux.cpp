#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "base/core/await_readable.h"
#include "base/core/unique_fd.h"
#include "base/net/network_change_sources_linux.h"

namespace quorel::base {
namespace {

// Link flags whose change means the link went up or down.
constexpr unsigned kUpDownFlags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

// Whether one announcement is a change that can end connections. Links also announce
// statistics and renames; routes come and go for every address, so only default routes count.
bool Matters(const nlmsghdr& header) {
  switch (header.nlmsg_type) {
    case RTM_NEWLINK: {
      const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
      return header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)) && (link->ifi_change & kUpDownFlags) != 0;
    }
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return true;
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
      return header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)) && route->rtm_dst_len == 0 &&
             route->rtm_table == RT_TABLE_MAIN;
    }
    default:
      return false;
  }
}

// Whether a datagram of announcements holds one that matters.
bool AnyMatters(const char* data, std::size_t size) {
  auto length = static_cast<unsigned>(size);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (Matters(*header)) return true;
  }
  return false;
}

}  // namespace

void WatchRoutingChanges(const Context& ctx, const NetworkChangeCallback& callback) {
  const UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!socket.Valid()) return;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;

  alignas(nlmsghdr) std::array<char, 16384> buffer{};
  while (AwaitReadable(ctx, socket.Get(), TimePoint::max()) == Readiness::kReadable) {
    bool changed = false;
    for (;;) {
      const ssize_t received = ::recv(socket.Get(), buffer.data(), buffer.size(), 0);
      if (received > 0) {
        changed = changed || AnyMatters(buffer.data(), static_cast<std::size_t>(received));
        continue;
      }
      if (received < 0 && errno == EINTR) continue;
      // ENOBUFS: announcements were lost while we were slow; something changed for sure.
      if (received < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
      break;  // all read
    }
    if (changed) callback(kNetworkChanged);
  }
}

}  // namespace quorel::base
