// The status item's menu: the kit's ready handler builds it, and a menu loop then keeps it
// current (the agent manager's status texts and settings) and carries out its commands (open
// the configuration page, pause syncing, switch the login item, open the personal centre, quit).
//
// Ownership: the desktop run owns the menu, the kit and the manager, and destroys the menu
// after the kit's Run has returned. Destroying it ends the loop and waits for it.
// Threading: OnReady on the kit's ready task, once. The loop has a task of its own and is the
// only one that touches the items after OnReady, and the only reader of the manager's queues.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/joining_thread.h"
#include "desktop/agent_manager.h"
#include "desktop/settings.h"
#include "desktop/status_bar/status_bar.h"

namespace quorel::desktop {

inline constexpr std::string_view kStatusBarTitle = "Quorel";
inline constexpr std::string_view kStatusBarTooltip = "Quorel 剪贴板同步";
inline constexpr std::string_view kStatusItemTooltip = "当前同步状态";
inline constexpr std::string_view kConfigureTitle = "打开配置…";
inline constexpr std::string_view kConfigureTooltip = "在浏览器中打开本机配置";
inline constexpr std::string_view kPauseTitle = "暂停同步";
inline constexpr std::string_view kPauseTooltip = "暂停后不上传本机剪贴板，也不接收其他设备的内容";
inline constexpr std::string_view kAutostartTitle = "登录时自动启动";
inline constexpr std::string_view kAutostartTooltip = "控制开机启动";
inline constexpr std::string_view kDashboardTitle = "打开个人中心";
inline constexpr std::string_view kDashboardTooltip = "查看设备和同步记录";
inline constexpr std::string_view kQuitTitle = "退出 Quorel";
inline constexpr std::string_view kQuitTooltip = "停止剪贴板同步";

// Logged when opening the configuration page fails (here and at start-up).
inline constexpr std::string_view kOpenConfigurationFailed = "open configuration UI: ";

// What the menu does outside itself. Each may block briefly (a file write, a tool run) and is
// called from the loop's task.
struct MenuActions {
  std::function<base::Status()> open_configuration;         // the local page in the browser
  std::function<base::Status(bool enabled)> set_autostart;  // the login item of the installed copy
  std::function<base::Status(const Settings& settings)> save_settings;  // the settings file
  std::function<base::Status(std::string_view url)> open_browser;       // any page in the browser
};

class StatusMenu {
 public:
  // `root` ends the loop; `startup` gives the pause and autostart marks until the manager says
  // otherwise.
  StatusMenu(StatusBarKit& kit, std::shared_ptr<AgentManager> manager, const Settings& startup,
             MenuActions actions, const base::Context& root);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // The kit's ready handler: icon, title, tooltip and the six items, then the loop starts.
  void OnReady();

 private:
  struct Items {
    std::shared_ptr<MenuItem> status, configure, pause, autostart, dashboard, quit;
  };

  void Loop(const base::Context& ctx);
  void TogglePause();
  void ToggleAutostart();
  // Writes the settings file; false, with the failure logged, when that fails.
  [[nodiscard]] bool SaveOrLog(const Settings& settings) const;
  // Sets a checkbox item's mark and shows it.
  void Mark(MenuItem& item, bool checked);
  void OpenDashboard() const;
  void OpenConfiguration() const;

  StatusBarKit& kit_;
  const std::shared_ptr<AgentManager> manager_;
  const bool startup_paused_;
  const bool startup_autostart_;
  const MenuActions actions_;
  const base::CancelScope stop_;
  Items items_;  // made by OnReady, then the loop's alone
  base::JoiningThread loop_;
};

}  // namespace quorel::desktop
