#include <string>

#include "base/core/process.h"
#include "desktop/browser.h"

namespace quorel::desktop {

base::Status OpenBrowser(std::string_view url, const base::Environment& environment) {
  base::ProcessSpec command;
  command.path = "xdg-open";
  command.env = environment.entries();
  command.args = {std::string(url)};
  return base::start_detached(command);
}

}  // namespace quorel::desktop
