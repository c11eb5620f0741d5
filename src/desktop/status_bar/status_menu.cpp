#include "desktop/status_bar/status_menu.h"

#include <string>
#include <utility>

#include "base/core/log.h"
#include "base/core/select.h"
#include "base/formats/text_forms.h"
#include "desktop/status_bar/tray_icon.h"

namespace quorel::desktop {

StatusMenu::StatusMenu(StatusBarKit& kit, std::shared_ptr<AgentManager> manager, const Settings& startup,
                       MenuActions actions, const base::Context& root)
    : kit_(kit),
      manager_(std::move(manager)),
      startup_paused_(startup.paused),
      startup_autostart_(startup.autostart),
      actions_(std::move(actions)),
      stop_(root) {}

StatusMenu::~StatusMenu() {
  stop_.Cancel();
  if (loop_.Joinable()) loop_.Join();
}

void StatusMenu::OnReady() {
  kit_.SetIcon(TrayIcon());
  kit_.SetTitle(kStatusBarTitle);
  kit_.SetTooltip(kStatusBarTooltip);
  items_.status = kit_.AddItem(manager_->Status(), kStatusItemTooltip);
  items_.status->disabled = true;
  kit_.Update(*items_.status);
  kit_.AddSeparator();
  items_.configure = kit_.AddItem(kConfigureTitle, kConfigureTooltip);
  items_.pause = kit_.AddCheckboxItem(kPauseTitle, kPauseTooltip, startup_paused_);
  items_.autostart = kit_.AddCheckboxItem(kAutostartTitle, kAutostartTooltip, startup_autostart_);
  items_.dashboard = kit_.AddItem(kDashboardTitle, kDashboardTooltip);
  kit_.AddSeparator();
  items_.quit = kit_.AddItem(kQuitTitle, kQuitTooltip);
  loop_ = base::JoiningThread([this, ctx = stop_.GetContext()] { Loop(ctx); });
}

void StatusMenu::Loop(const base::Context& ctx) {
  for (bool running = true; running;) {
    base::Select({
        base::OnDone(ctx, [&] { running = false; }),
        base::OnSignal(*items_.quit->clicks,
                       [&] {
                         kit_.Quit();
                         running = false;
                       }),
        base::OnValue(*manager_->SettingsChanged(),
                      [&](const Settings& settings) {
                        Mark(*items_.pause, settings.paused);
                        Mark(*items_.autostart, settings.autostart);
                      }),
        base::OnValue(*manager_->StatusChanged(),
                      [&](std::string text) {
                        items_.status->title = std::move(text);
                        kit_.Update(*items_.status);
                      }),
        base::OnSignal(*items_.pause->clicks, [&] { TogglePause(); }),
        base::OnSignal(*items_.autostart->clicks, [&] { ToggleAutostart(); }),
        base::OnSignal(*items_.dashboard->clicks, [&] { OpenDashboard(); }),
        base::OnSignal(*items_.configure->clicks, [&] { OpenConfiguration(); }),
    });
  }
}

bool StatusMenu::SaveOrLog(const Settings& settings) const {
  auto status = actions_.save_settings(settings);
  if (!status) base::Logf("save configuration error: {}", status.error().Message());
  return status.has_value();
}

void StatusMenu::Mark(MenuItem& item, bool checked) {
  item.checked = checked;
  kit_.Update(item);
}

// The mark decides what a click means, as for autostart. Start applies the saved settings:
// paused ones end the run, others start a new one.
void StatusMenu::TogglePause() {
  Settings current = manager_->Settings();
  current.paused = !items_.pause->checked;
  if (!SaveOrLog(current)) return;
  manager_->Start(current);
  Mark(*items_.pause, current.paused);
}

// The mark, not the stored settings, says what the user sees and therefore what a click means.
void StatusMenu::ToggleAutostart() {
  Settings current = manager_->Settings();
  const bool enabled = !items_.autostart->checked;
  current.autostart = enabled;
  if (auto status = actions_.set_autostart(enabled); !status) {
    base::Logf("autostart error: {}", status.error().Message());
    return;
  }
  if (!SaveOrLog(current)) return;
  manager_->SetSettings(current);
  Mark(*items_.autostart, enabled);
}

void StatusMenu::OpenDashboard() const {
  const std::string server = manager_->Settings().server;
  if (server.empty()) return;
  // Nothing would show the failure: the menu has no place for errors and the log is not read.
  (void)actions_.open_browser(std::string(base::TrimTrailingSlashes(server)) + "/dashboard");
}

void StatusMenu::OpenConfiguration() const {
  if (auto status = actions_.open_configuration(); !status) {
    base::LogLine(std::string(kOpenConfigurationFailed) + status.error().Message());
  }
}

}  // namespace quorel::desktop
