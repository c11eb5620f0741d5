#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/core/os_error.h"
#include "base/core/platform.h"

namespace quorel::base {

std::string_view PlatformName() { return "linux"; }

base::Result<std::string> ReportedExecutablePath() {
  constexpr char kSelf[] = "/proc/self/exe";
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(kSelf, path.data(), path.size());
    if (length < 0) return base::Fail(base::PathError("readlink", kSelf, errno));
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quorel::base
