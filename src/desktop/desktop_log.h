// Keeps the desktop client's log when no terminal shows it. Started at login, for a quorel link
// or by its own relaunch, the client's standard error leads nowhere a user looks (or to
// /dev/null); its log lines then go to the file DesktopLogPath names, appended. Started from a
// terminal, they stay there.
//
// Threading: call once at the desktop start, before any other thread exists (it replaces the
// process's standard error).
#pragma once

#include "base/core/environment.h"
#include "base/core/error.h"

namespace quorel::desktop {

// When standard error is not a terminal, appends it to DesktopLogPath(environment) (the file is
// created with mode 0600, its directories with 0755). Errors: the path's, or the file
// operations' texts; standard error is then left as it was.
[[nodiscard]] base::Status KeepLogWithoutTerminal(const base::Environment& environment);

}  // namespace quorel::desktop
