#include <string>

#include "base/core/process.h"
#include "desktop/browser.h"

namespace quorel::desktop {

base::Status OpenBrowser(std::string_view url, const base::Environment& environment) {
  base::ProcessSpec command;
  command.path = "xdg-open";
  command.env = environment.Entries();
  command.args = {std::string(url)};
  return base::StartDetached(command);
}

}  // namespace quorel::desktop
