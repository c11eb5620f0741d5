#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/core/fs.h"
#include "base/core/os_error.h"

namespace quorel::base {

Result<std::string> UserConfigDir(const Environment& environment) {
  auto home = HomeDir(environment);
  if (!home) return home;
  return *home + "/Library/Application Support";
}

Result<std::string> UserCacheDir(const Environment& environment) {
  auto home = HomeDir(environment);
  if (!home) return home;
  return *home + "/Library/Caches";
}

Status SyncFile(int fd, const std::string& path) {
  // fsync stops at the drive's cache; F_FULLFSYNC reaches the medium. File systems without it
  // (network shares, FAT) refuse it, and fsync is then the most there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Fail(PathError("fsync", path, errno));
  }
  return {};
}

}  // namespace quorel::base
