#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>

#include "base/net/tcp_liveness.h"
#include "base/net/tcp_liveness_socket.h"

namespace quorel::base {

using tcp_liveness_internal::Seconds;
using tcp_liveness_internal::SetOption;

Status ApplyTcpLiveness(int fd, const TcpLiveness& liveness) {
  // With keepalive on, TCP_USER_TIMEOUT also decides when unanswered probes end the
  // connection; set to the same total, both ways of noticing agree.
  const auto give_up = std::chrono::ceil<std::chrono::milliseconds>(DetectionTime(liveness)).count();
  for (auto status :
       {SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", 1),
        SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, "TCP_KEEPIDLE", Seconds(liveness.idle)),
        SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, "TCP_KEEPINTVL", Seconds(liveness.interval)),
        SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, "TCP_KEEPCNT", liveness.probes),
        SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, "TCP_USER_TIMEOUT", static_cast<int>(give_up))}) {
    if (!status) return status;
  }
  return {};
}

}  // namespace quorel::base
