#include "desktop/desktop_run.h"

#include <utility>

#include "base/core/joining_thread.h"
#include "base/core/log.h"
#include "base/core/time.h"
#include "base/formats/text_forms.h"
#include "desktop/status_bar/status_menu.h"

namespace quorel::desktop {
namespace {

constexpr std::string_view kAutostartUpdateFailed = "更新开机启动失败";

// Applies a configuration saved on the page: the login item first, then the file, then the run.
SaveCallback MakeSaveCallback(std::shared_ptr<const DesktopServices> services, std::string executable,
                              std::shared_ptr<AgentManager> manager) {
  return [services = std::move(services), executable = std::move(executable),
          manager = std::move(manager)](Settings next) -> base::Status {
    if (auto status = services->set_autostart(next.autostart, executable); !status) {
      return base::Fail(base::Error::Wrap(kAutostartUpdateFailed, status.error()));
    }
    if (auto status = services->save_settings(next); !status) return status;
    manager->Start(std::move(next));
    return {};
  };
}

// The start-up settings and whether the page must open whatever the caller asked.
struct StartupSettings {
  Settings settings;
  bool open_page;
};

StartupSettings LoadStartupSettings(const DesktopServices& services, bool open_initially,
                                    std::string_view server_hint) {
  StartupSettings startup{Settings{}, open_initially};
  if (auto loaded = services.load_settings()) {
    startup.settings = std::move(*loaded);
  } else {
    base::Logf("desktop configuration warning: {}", loaded.error().Message());
    startup.settings = DefaultSettings();
    startup.open_page = true;
  }
  // The adopted address holds for this process only; the file changes when the user saves.
  if (!server_hint.empty()) {
    (void)AdoptServerHint(startup.settings, base::TrimTrailingSlashes(base::TrimSpace(server_hint)));
  }
  return startup;
}

// The site on kLocalPort or, when that port is another user's client, on a port the system
// picks, recorded for this user's later starts. nullptr: this user's running client took over.
base::Result<std::shared_ptr<LocalUi>> StartSite(const DesktopServices& services, const Settings& settings,
                                                 const SaveCallback& on_save, std::string_view server_hint) {
  auto started = services.new_local_ui(settings, on_save, kLocalPort);
  if (started) return started;
  switch (services.notify_existing(false, server_hint)) {
    case ExistingClient::kOwn:
      return nullptr;
    case ExistingClient::kNone:
      return base::Fail(started.error());
    case ExistingClient::kOtherUser:
      break;
  }
  auto elsewhere = services.new_local_ui(settings, on_save, 0);
  if (!elsewhere) return base::Fail(elsewhere.error());
  const std::uint16_t port = (*elsewhere)->Port();
  base::Logf("port {} belongs to another user's client; this client's configuration page is on port {}",
             kLocalPort, port);
  if (auto recorded = services.record_site_port(port); !recorded) {
    base::Logf("record configuration UI port: {}", recorded.error().Message());
  }
  return elsewhere;
}

void OpenPage(const LocalUi& ui) {
  if (auto status = ui.Open(); !status) {
    base::LogLine(std::string(kOpenConfigurationFailed) + status.error().Message());
  }
}

MenuActions MenuActionsFor(std::shared_ptr<const DesktopServices> services, std::shared_ptr<LocalUi> ui,
                           std::string executable) {
  return MenuActions{
      .open_configuration = [ui] { return ui->Open(); },
      .set_autostart = [services, executable = std::move(executable)](
                           bool enabled) { return services->set_autostart(enabled, executable); },
      // The page would otherwise show, and save again, the switch as it was before the click.
      .save_settings = [services, ui](const Settings& settings) -> base::Status {
        if (auto saved = services->save_settings(settings); !saved) return saved;
        ui->AdoptSwitches(settings);
        return {};
      },
      .open_browser = services->open_browser,
  };
}

// The system ends the process as soon as the exit handler returns, and static destructors then
// run: the page and the agent run end first, waited for at most `wait`. A run still going after
// that keeps working: no static object the threads use is ever destroyed (base/core/no_destructor.h).
void EndBeforeExit(base::CancelScope& session, LocalUi& ui, AgentManager& manager, base::Duration wait) {
  const base::TimePoint deadline = base::Clock::now() + wait;
  session.Cancel();
  ui.Close();
  if (!manager.CloseAndWait(deadline)) {
    base::Logf("agent run still running after {} at exit", base::FormatDuration(wait));
  }
}

}  // namespace

base::Status Run(const base::Context& ctx, bool open_initially, std::string_view server_hint,
                 AgentRunner runner, const DesktopServices& given_services) {
  const auto services = std::make_shared<const DesktopServices>(given_services);
  auto installation = services->install_desktop();
  if (!installation) return base::Fail(base::Error::Wrap("install desktop client", installation.error()));
  if (installation->relaunched) return {};
  const std::string executable = installation->executable;

  StartupSettings startup = LoadStartupSettings(*services, open_initially, server_hint);
  // What the process runs from here on follows `session`, which the exit handler ends.
  base::CancelScope session(ctx);
  const auto manager = NewAgentManager(session.GetContext(), std::move(runner));
  manager->SetSettings(startup.settings);

  auto started =
      StartSite(*services, startup.settings, MakeSaveCallback(services, executable, manager), server_hint);
  if (!started) return base::Fail(started.error());
  if (!*started) return {};
  const std::shared_ptr<LocalUi> ui = std::move(*started);
  struct CloseAtEnd {
    LocalUi& ui;
    ~CloseAtEnd() { ui.Close(); }
  } const close_at_end{*ui};

  base::JoiningThread page_opener;
  if (!startup.settings.Ready()) {
    manager->SetStatus(std::string(kStatusNeedsConfiguration));
    page_opener = base::JoiningThread([ui] { OpenPage(*ui); });
  } else {
    if (auto status = services->set_autostart(startup.settings.autostart, executable); !status) {
      base::Logf("autostart warning: {}", status.error().Message());
    }
    manager->Start(startup.settings);
    if (startup.open_page) page_opener = base::JoiningThread([ui] { OpenPage(*ui); });
  }

  const std::unique_ptr<StatusBarKit> kit = services->new_status_bar_kit();
  StatusMenu menu(*kit, manager, startup.settings, MenuActionsFor(services, ui, executable),
                  session.GetContext());
  // Ends the kit's loop when the process is told to stop; let go when Run ends otherwise.
  const base::CancelScope watching(session.GetContext());
  const base::JoiningThread context_watcher(
      [&kit = *kit, stopped = session.GetContext(), watch = watching.GetContext()] {
        watch.Wait();
        if (stopped.Done()) kit.Quit();
      });
  kit->Run(
      [&menu] { menu.OnReady(); },
      [&session, ui, manager, wait = services->exit_wait] { EndBeforeExit(session, *ui, *manager, wait); });
  watching.Cancel();
  return {};
}

}  // namespace quorel::desktop
