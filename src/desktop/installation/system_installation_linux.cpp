#include "base/core/fs.h"
#include "desktop/installation/linux_installation.h"
#include "desktop/installation/system_installation.h"

namespace quorel::desktop {

base::Result<Installation> InstallDesktop(const base::Environment& environment, const InstallTools& tools,
                                          std::string_view running_executable) {
  return LinuxInstallation(environment, tools).InstallDesktop(running_executable);
}

base::Status SetAutostart(const base::Environment& environment, bool enabled, std::string_view executable) {
  return LinuxInstallation(environment, InstallTools{}).SetAutostart(enabled, executable);
}

base::Result<std::string> DesktopLogPath(const base::Environment& environment) {
  auto state = base::XdgDir(environment, "XDG_STATE_HOME", ".local/state");
  if (!state) return state;
  return base::JoinPath({*state, "quorel", "quorel-agent.log"});
}

}  // namespace quorel::desktop
