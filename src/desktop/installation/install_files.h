// What both installation layouts share: the running executable's path, copying it into place,
// writing a file with its directories, the guard that tells the installed copy from any other,
// and the way tools are run.
//
// Threading: every function may be called from any thread; none keeps state.
// Errors carry the system's text ("open /x/y: permission denied") and are returned unwrapped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/process.h"
#include "base/core/tool_runner.h"

namespace quorel::desktop {

// The outcome of an installation: the installed executable's path, and whether that copy was
// started so that the calling process must end.
struct Installation {
  std::string executable;
  bool relaunched = false;
};

// How an installation runs tools. `run` waits for the tool; `start` starts it in a session of
// its own and does not wait. Tests substitute recording versions of both.
struct InstallTools {
  base::ToolRunner run;
  std::function<base::Status(const base::ProcessSpec& command)> start;
};

// The real tools: base::DefaultToolRunner() and base::StartDetached.
[[nodiscard]] InstallTools SystemInstallTools();

// The resolved path of the running executable. The path the system reports is made absolute
// with the working directory when it is relative; when resolving its links fails, the
// unresolved path is returned. Errors: "cannot find executable path" when none is reported.
[[nodiscard]] base::Result<std::string> CurrentExecutable();

// The absolute form of a reported executable path: `reported` itself when absolute, else the
// working directory, "/" and `reported` without one leading "./". A relative path needs the
// working directory, and its error is returned when there is none.
[[nodiscard]] base::Result<std::string> AbsoluteExecutablePath(std::string_view reported,
                                                               const base::Result<std::string>& working_dir);

// Copies `source` to `destination` through `destination` + ".new" (made anew with mode 0755)
// and a rename, as base::ReplaceFile does, so that readers never see a half-written
// executable. The destination's directories are made with mode 0755. Every failure removes the
// ".new" file.
[[nodiscard]] base::Status CopyExecutable(const std::string& source, const std::string& destination);

// Writes `content` to `path` (created with `mode` when missing, truncated when present; an
// existing file keeps its mode), making missing directories with mode 0755.
[[nodiscard]] base::Status WritePrivateFile(const std::string& path, std::string_view content, mode_t mode);

// Whether `running` (resolved, as CurrentExecutable gives it) is the executable at
// `destination`. The destination's directory is resolved the same way, so that a home reached
// through a symbolic link still counts as home; otherwise every start would install and
// relaunch again, without end.
[[nodiscard]] bool IsInstalledCopy(std::string_view running, const std::string& destination);

}  // namespace quorel::desktop
