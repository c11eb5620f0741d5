// What the platform files of tcp_liveness share: one socket option set with its name in the
// error. Internal to base/net.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "base/core/error.h"
#include "base/core/os_error.h"
#include "base/core/time.h"

namespace quorel::base::tcp_liveness_internal {

// Whole seconds, rounded up, at least one (0 means "the system default" to most options).
inline int Seconds(Duration duration) {
  return static_cast<int>(
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(duration).count()));
}

inline Status SetOption(int fd, int level, int option, const char* name, int value) {
  if (::setsockopt(fd, level, option, &value, sizeof value) != 0) {
    return Fail(std::string("setsockopt ") + name + ": " + ErrnoText(errno));
  }
  return {};
}

}  // namespace quorel::base::tcp_liveness_internal
