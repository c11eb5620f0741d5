#include <string>

#include "base/process.h"
#include "desktop/browser.h"

namespace quorel::desktop {

base::Status OpenBrowser(std::string_view url) {
  base::ProcessSpec spec;
  spec.path = "open";
  spec.args = {std::string(url)};
  return base::start_detached(spec);
}

}  // namespace quorel::desktop
