// The desktop client's main sequence: install or hand over to the installed copy, load the
// settings, take over a server address from a quorel link, start the agent manager and the
// local configuration site, start the first agent run or ask for configuration, and hand the
// main thread to the status-bar kit until the user quits or the process is told to stop.
//
// Ownership: Run owns the manager, the site, the kit and the menu for its whole duration and
// ends them before it returns (the agent run is cancelled and waited for).
// Threading: Run on the process's main thread, which the kit needs for its event loop.
#pragma once

#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "desktop/agent_manager.h"
#include "desktop/desktop_services.h"

namespace quorel::desktop {

// Runs the desktop client until the kit's event loop ends: the quit item was chosen or `ctx`
// ended. `open_initially` opens the configuration page after start-up; `server_hint` (a server
// address from a quorel link, possibly empty) replaces the stored server for this process when
// it is valid. Returns at once, with nothing, when the installed copy was started instead or
// when this user's running client holds the site's port. When another user's client holds
// it, the site is served on a port the system picks, which is recorded for later starts.
// Errors: "install desktop client: <cause>", or the site's start error when the port is held
// by something that does not answer as a client.
[[nodiscard]] base::Status Run(const base::Context& ctx, bool open_initially, std::string_view server_hint,
                               AgentRunner runner, const DesktopServices& services);

}  // namespace quorel::desktop
