#include "base/core/platform.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/core/os_error.h"

namespace quorel::base {

base::Result<std::string> HostName() {
  // Large enough for both systems' limits (64 bytes on Linux, 255 on macOS).
  std::array<char, 257> buffer{};
  // The last byte is never handed out, so a truncated name still ends in NUL.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return base::Fail(base::ErrnoText(errno));
  return std::string(buffer.data());
}

}  // namespace quorel::base
