/*
 * With the defaults: 5 s + 3 s * 3 = 14 s.
 */
#include "base/net/tcp_liveness.h"

namespace quorel::base {

Duration DetectionTime(const TcpLiveness& liveness) {
  return liveness.idle + liveness.interval * liveness.probes;
}

}  // namespace quorel::base
