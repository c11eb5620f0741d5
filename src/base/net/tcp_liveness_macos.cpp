/*
 * Applies the liveness limits to a socket through the macOS TCP options, in whole seconds. With
 * the defaults, probing starts after 5 s of quiet and unacknowledged data is given up after 14 s.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>

#include "base/net/tcp_liveness.h"
#include "base/net/tcp_liveness_socket.h"

namespace quorel::base {

using tcp_liveness_internal::Seconds;
using tcp_liveness_internal::SetOption;

Status ApplyTcpLiveness(int fd, const TcpLiveness& liveness) {
  // TCP_RXT_CONNDROPTIME bounds how long data may go unacknowledged before the connection is
  // dropped, as TCP_USER_TIMEOUT does elsewhere.
  for (auto status : {SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", 1),
                      SetOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, "TCP_KEEPALIVE", Seconds(liveness.idle)),
                      SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, "TCP_KEEPINTVL", Seconds(liveness.interval)),
                      SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, "TCP_KEEPCNT", liveness.probes),
                      SetOption(fd, IPPROTO_TCP, TCP_RXT_CONNDROPTIME, "TCP_RXT_CONNDROPTIME",
                                Seconds(DetectionTime(liveness)))}) {
    // The list is built before the loop starts, so all five options are attempted; the first
    // failure in list order is returned.
    if (!status) return status;
  }
  return {};
}

}  // namespace quorel::base
