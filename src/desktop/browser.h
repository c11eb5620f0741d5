// Opening a URL with the system's default handler. macOS asks LaunchServices in-process, so
// that no process carries the URL (a page address holds its secret path) in an argument list
// that other accounts can read; Linux starts `xdg-open`, found through the search path and
// detached (never through a shell, the URL as the only argument). Whether a page really appears
// is not observed.
//
// Threading: may be called from any thread.
#pragma once

#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"

namespace quorel::desktop {

// Linux: the opener starts with the variables of `environment` over the inherited ones (xdg-open
// is found through its PATH); errors only when it cannot be started, with the process runner's
// text ("exec: \"xdg-open\": executable file not found in $PATH", "fork/exec ..."). macOS: errors
// when LaunchServices refuses the URL ("open URL: LaunchServices error -10814"); `environment`
// plays no part.
[[nodiscard]] base::Status OpenBrowser(std::string_view url, const base::Environment& environment);

}  // namespace quorel::desktop
