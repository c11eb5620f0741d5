// What the desktop client reaches outside itself: installation, settings file, login item,
// browser, configuration site, single-instance probe and status-bar kit. The desktop run and
// the menu use them only through this record, so tests can put fakes in their place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/error.h"
#include "desktop/installation/install_files.h"
#include "desktop/settings.h"
#include "desktop/site/local_ui.h"
#include "desktop/site/notify_existing.h"
#include "desktop/status_bar/status_bar.h"

namespace quorel::desktop {

// How long the exit handler waits for the page and the agent run to end when the system ends
// the process (logout, shutdown).
inline constexpr base::Duration kExitWait = std::chrono::seconds(3);

// Each member may be called from any thread.
struct DesktopServices {
  std::function<base::Result<Installation>()> install_desktop;
  std::function<base::Result<Settings>()> load_settings;
  std::function<base::Status(const Settings& settings)> save_settings;
  std::function<base::Status(bool enabled, const std::string& executable)> set_autostart;
  std::function<base::Status(std::string_view url)> open_browser;
  // `port` 0: a port the system picks.
  std::function<base::Result<std::shared_ptr<LocalUi>>(Settings settings, SaveCallback on_save,
                                                       std::uint16_t port)>
      new_local_ui;
  std::function<ExistingClient(bool open_configuration, std::string_view server_hint)> notify_existing;
  // Keeps the site's port for this user's later starts when kLocalPort is another user's.
  std::function<base::Status(std::uint16_t port)> record_site_port;
  std::function<std::unique_ptr<StatusBarKit>()> new_status_bar_kit;
  base::Duration exit_wait = kExitWait;
};

// The installation, settings file, login item, browser, site and kit of this platform, with
// the variables of `environment` (the process's own).
[[nodiscard]] DesktopServices SystemDesktopServices(const base::Environment& environment);

}  // namespace quorel::desktop
