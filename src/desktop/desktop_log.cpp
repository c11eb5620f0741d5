#include "desktop/desktop_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/core/fs.h"
#include "base/core/log.h"
#include "base/core/mutex.h"
#include "base/core/os_error.h"
#include "base/core/unique_fd.h"
#include "desktop/installation/system_installation.h"

namespace quorel::desktop {
namespace {

std::string OlderFile(const std::string& path) { return path + ".1"; }

base::Status MoveAside(const std::string& path) {
  if (std::rename(path.c_str(), OlderFile(path).c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::PathError("rename", path, errno));
  }
  return {};
}

// Points `target_fd` at `path`, opened for appending.
base::Status OpenOnto(const std::string& path, int target_fd) {
  const base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file.Valid()) return base::Fail(base::PathError("open", path, errno));
  if (::dup2(file.Get(), target_fd) < 0) return base::Fail(base::PathError("dup2", path, errno));
  return {};
}

bool Passed(int fd, std::uint64_t limit) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) > limit;
}

}  // namespace

base::Result<std::shared_ptr<CappedLogFile>> CappedLogFile::Open(std::string path, std::uint64_t limit,
                                                                 int target_fd) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) > limit) {
    if (auto moved = MoveAside(path); !moved) return base::Fail(moved.error());
  }
  if (auto opened = OpenOnto(path, target_fd); !opened) return base::Fail(opened.error());
  return std::make_shared<CappedLogFile>(std::move(path), limit, target_fd);
}

void CappedLogFile::Write(std::string_view line) {
  const base::MutexLock lock(mutex_);
  // Nowhere to report a failure but this file: a line that cannot be written is lost, and the
  // lines keep going to the current file when a new one cannot be started.
  static_cast<void>(base::WriteAll(target_fd_, line));
  if (Passed(target_fd_, limit_)) static_cast<void>(StartNewFile());
}

base::Status CappedLogFile::StartNewFile() {
  if (auto moved = MoveAside(path_); !moved) return moved;
  return OpenOnto(path_, target_fd_);
}

base::Status KeepLogWithoutTerminal(const base::Environment& environment, std::uint64_t limit) {
  if (::isatty(STDERR_FILENO) != 0) return {};
  auto path = DesktopLogPath(environment);
  if (!path) return base::Fail(path.error());
  if (auto made = base::MakeDirs(base::DirName(*path), 0755); !made) return made;
  auto file = CappedLogFile::Open(*path, limit, STDERR_FILENO);
  if (!file) return base::Fail(file.error());
  base::SetLogSink([file = std::move(*file)](std::string_view line) { file->Write(line); });
  return {};
}

}  // namespace quorel::desktop
