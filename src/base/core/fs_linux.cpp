#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/core/fs.h"
#include "base/core/os_error.h"

namespace quorel::base {

Result<std::string> UserConfigDir(const Environment& environment) {
  return XdgDir(environment, "XDG_CONFIG_HOME", ".config");
}

Result<std::string> UserCacheDir(const Environment& environment) {
  return XdgDir(environment, "XDG_CACHE_HOME", ".cache");
}

Status SyncFile(int fd, const std::string& path) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Fail(PathError("fsync", path, errno));
  }
  return {};
}

}  // namespace quorel::base
