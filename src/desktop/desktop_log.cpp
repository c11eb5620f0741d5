#include "desktop/desktop_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/core/fs.h"
#include "base/core/os_error.h"
#include "base/core/unique_fd.h"
#include "desktop/installation.h"

namespace quorel::desktop {

base::Status KeepLogWithoutTerminal(const base::Environment& environment) {
  if (::isatty(STDERR_FILENO) != 0) return {};
  auto path = DesktopLogPath(environment);
  if (!path) return base::Fail(path.error());
  if (auto made = base::MakeDirs(base::DirName(*path), 0755); !made) return made;
  const base::UniqueFd log(::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!log.Valid()) return base::Fail(base::PathError("open", *path, errno));
  if (::dup2(log.Get(), STDERR_FILENO) < 0) return base::Fail(base::PathError("dup2", *path, errno));
  return {};
}

}  // namespace quorel::desktop
