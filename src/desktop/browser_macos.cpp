#include <string>

#include "base/core/process.h"
#include "desktop/browser.h"

namespace quorel::desktop {

base::Status OpenBrowser(std::string_view url, const base::Environment& environment) {
  base::ProcessSpec command;
  // The system's own, never whatever "open" comes first on the PATH.
  command.path = "/usr/bin/open";
  command.env = environment.Entries();
  command.args = {std::string(url)};
  return base::StartDetached(command);
}

}  // namespace quorel::desktop
