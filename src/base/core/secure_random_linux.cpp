#include <sys/random.h>

#include <cerrno>

#include "base/core/os_error.h"
#include "base/core/secure_random.h"

namespace quorel::base {

Status FillSecureRandom(std::span<unsigned char> bytes) {
  while (!bytes.empty()) {
    // Blocks only until the kernel's pool is first initialised, at boot.
    const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read random bytes: " + ErrnoText(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace quorel::base
