// How soon a TCP connection whose peer has silently gone (a sleeping laptop, a Wi-Fi network
// left behind: no FIN, no RST) is given up: keepalive probes on a quiet connection, and a bound
// on how long sent data may stay unacknowledged. Without them such a connection looks alive
// until the exchange's own time limit.
//
// Threading: pure functions, callable from any thread.
#pragma once

#include "base/core/error.h"
#include "base/core/time.h"

namespace quorel::base {

struct TcpLiveness {
  Duration idle = std::chrono::seconds(5);      // quiet time before the first probe
  Duration interval = std::chrono::seconds(3);  // between unanswered probes
  int probes = 3;                               // unanswered probes that end the connection
};

// How long a dead connection goes unnoticed at most: idle + interval * probes. It also bounds
// how long sent data may wait for its acknowledgement.
[[nodiscard]] constexpr Duration DetectionTime(const TcpLiveness& liveness) {
  return liveness.idle + liveness.interval * liveness.probes;
}

// Sets keepalive and the give-up time on TCP socket `fd` (Linux: TCP_KEEPIDLE, TCP_KEEPINTVL,
// TCP_KEEPCNT, TCP_USER_TIMEOUT; macOS: TCP_KEEPALIVE, TCP_KEEPINTVL, TCP_KEEPCNT,
// TCP_RXT_CONNDROPTIME). Durations are rounded up to whole seconds (milliseconds for
// TCP_USER_TIMEOUT). Fails with "setsockopt <option>: <reason>".
[[nodiscard]] Status ApplyTcpLiveness(int fd, const TcpLiveness& liveness);

}  // namespace quorel::base
