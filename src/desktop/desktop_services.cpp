#include "desktop/desktop_services.h"

#include <utility>

#include "desktop/browser.h"
#include "desktop/installation/system_installation.h"
#include "desktop/site/notify_existing.h"
#include "desktop/site/site_port_record.h"

namespace quorel::desktop {

DesktopServices SystemDesktopServices(const base::Environment& environment) {
  return DesktopServices{
      .install_desktop = [environment]() -> base::Result<Installation> {
        auto running = CurrentExecutable();
        if (!running) return base::Fail(running.error());
        return InstallDesktop(environment, SystemInstallTools(), *running);
      },
      .load_settings = [environment] { return LoadSettings(environment); },
      .save_settings =
          [environment](const Settings& settings) { return SaveSettings(environment, settings); },
      .set_autostart =
          [environment](bool enabled, const std::string& executable) {
            return SetAutostart(environment, enabled, executable);
          },
      .open_browser = [environment](std::string_view url) { return OpenBrowser(url, environment); },
      .new_local_ui =
          [environment](Settings settings, SaveCallback on_save, std::uint16_t port) {
            LocalUiOptions options;
            options.port = port;
            options.environment = environment;
            return NewLocalUi(std::move(settings), std::move(on_save), std::move(options));
          },
      .notify_existing =
          [environment](bool open_configuration, std::string_view server_hint) {
            return HandOverToExisting(open_configuration, server_hint, environment);
          },
      .record_site_port = [environment](std::uint16_t port) { return SaveSitePort(environment, port); },
      .new_status_bar_kit = [environment] { return NewStatusBarKit(environment); },
  };
}

}  // namespace quorel::desktop
