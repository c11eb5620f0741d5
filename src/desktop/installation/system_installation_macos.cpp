#include "base/core/fs.h"
#include "desktop/installation/mac_installation.h"
#include "desktop/installation/system_installation.h"

namespace quorel::desktop {

base::Result<Installation> InstallDesktop(const base::Environment& environment, const InstallTools& tools,
                                          std::string_view running_executable) {
  return MacInstallation(environment, tools).InstallDesktop(running_executable);
}

base::Status SetAutostart(const base::Environment& environment, bool enabled, std::string_view executable) {
  return MacInstallation(environment, InstallTools{}).SetAutostart(enabled, executable);
}

base::Result<std::string> DesktopLogPath(const base::Environment& environment) {
  auto home = base::HomeDir(environment);
  if (!home) return home;
  return base::JoinPath({*home, "Library/Logs/Quorel/quorel-agent.log"});
}

}  // namespace quorel::desktop
