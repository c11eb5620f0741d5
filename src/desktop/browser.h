// Opening a URL with the system's default handler: `open` on macOS, `xdg-open` on Linux, found
// through the search path and started detached (never through a shell, the URL as the only
// argument). Whether a page really appears is not observed.
//
// Threading: may be called from any thread.
#pragma once

#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"

namespace quorel::desktop {

// The opener starts with the variables of `environment` over the inherited ones (xdg-open is
// found through its PATH). Errors only when the opener cannot be started, with the process runner's
// text ("exec: \"xdg-open\": executable file not found in $PATH", "fork/exec ...").
[[nodiscard]] base::Status OpenBrowser(std::string_view url, const base::Environment& environment);

}  // namespace quorel::desktop
