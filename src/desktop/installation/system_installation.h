// The installation of this build: the macOS layout (mac_installation.h) on macOS builds, the
// Linux layout (linux_installation.h) on Linux builds; CMake picks system_installation_macos.cpp
// or system_installation_linux.cpp. The desktop start calls these with the process's environment
// and SystemInstallTools().
//
// Threading: may be called from any thread; nothing is shared.
// Errors are the layout's, unwrapped.
#pragma once

#include <string>
#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"
#include "desktop/installation/install_files.h"

namespace quorel::desktop {

// Installs or refreshes this build's layout from `running_executable` (CurrentExecutable()).
// The result names the installed executable, which SetAutostart takes; relaunched means the
// installed copy has been started and the calling process is to end at once.
[[nodiscard]] base::Result<Installation> InstallDesktop(const base::Environment& environment,
                                                        const InstallTools& tools,
                                                        std::string_view running_executable);

// Adds (enabled) or removes this build's login item for the installed `executable`.
[[nodiscard]] base::Status SetAutostart(const base::Environment& environment, bool enabled,
                                        std::string_view executable);

// Where the desktop client's log lines go when no terminal receives them (see desktop_log.h):
// macOS ~/Library/Logs/Quorel/quorel-agent.log; Linux $XDG_STATE_HOME/quorel/quorel-agent.log
// (default ~/.local/state).
[[nodiscard]] base::Result<std::string> DesktopLogPath(const base::Environment& environment);

}  // namespace quorel::desktop
