/*
 * Drives the status menu through a recording kit and checks what it draws, which outside actions
 * it calls and what it stores in the agent manager. Clicks and published settings or status texts
 * go in from the test thread, and their effects come back as recorded kit operations, recorded
 * actions and log lines. Since the menu handles them on other threads, tests wait for an effect
 * they expect; to show that something did not happen, they first send a later click through, or
 * wait a short fixed time. One fixture has a manager without a run, the other a manager with a run
 * in progress.
 */
#include "desktop/status_bar/status_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/context.h"
#include "desktop/agent_manager.h"
#include "desktop/status_bar/tray_icon.h"
#include "fakes/fake_agent_runner.h"
#include "fakes/recording_status_bar.h"
#include "support/log_capture.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RecordingStatusBar;
using testing::WaitUntil;

// The menu's outside actions, recorded, each failing with a given text when told to.
class RecordedActions {
 public:
  MenuActions Actions() {
    // The closures keep `this`, so this object has to outlive the menu. They read the fail_ fields
    // when called, so a test can still set a failure after the menu was built.
    return MenuActions{
        .open_configuration = [this] { return Note("open configuration", fail_open); },
        .set_autostart =
            [this](bool enabled) { return Note(enabled ? "autostart on" : "autostart off", fail_autostart); },
        .save_settings =
            [this](const Settings& s) {
              return Note(
                  std::string("save autostart=") + (s.autostart ? "1" : "0") + (s.paused ? " paused" : ""),
                  fail_save);
            },
        .open_browser =
            [this](std::string_view url) { return Note("browse " + std::string(url), std::nullopt); },
    };
  }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitFor(const std::string& call) const {
    return WaitUntil([&] {
      const auto calls = Calls();
      return std::ranges::find(calls, call) != calls.end();
    });
  }

  std::optional<std::string> fail_open, fail_autostart, fail_save;

 private:
  base::Status Note(std::string call, const std::optional<std::string>& failure) {
    std::lock_guard lock(mu_);
    // Recorded before the failure is looked at, so a refused action appears in Calls() as well.
    calls_.push_back(std::move(call));
    if (failure) return base::Fail(*failure);
    return {};
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// A menu on a recording kit whose event loop runs on a thread of the test, over a real manager
// that never starts a run.
class StatusMenuTest : public ::testing::Test {
 protected:
  void Start(const Settings& startup) {
    // The menu has to exist before the kit runs, because the ready callback uses it.
    menu_.emplace(kit_, manager_, startup, actions_.Actions(), root_.GetContext());
    kit_thread_ =
        std::thread([this] { kit_.Run([this] { menu_->OnReady(); }, [this] { manager_->Close(); }); });
    // The quit item is the last one built, so once it is recorded the whole menu is there.
    ASSERT_TRUE(kit_.WaitFor("item 退出 Quorel | 停止剪贴板同步"));
  }

  void TearDown() override {
    // Quit lets Run return, and the thread is joined before the menu it uses is destroyed. A test
    // that started no thread, or joined it itself, skips the join.
    kit_.Quit();
    if (kit_thread_.joinable()) kit_thread_.join();
    menu_.reset();
  }

  // Every recorded kit operation after the menu was built.
  std::vector<std::string> LaterOperations() const {
    auto operations = kit_.Operations();
    // Relies on Start() having seen the quit item; what follows that entry is an update, not part
    // of the build.
    const auto built = std::ranges::find(operations, "item 退出 Quorel | 停止剪贴板同步");
    return {built + 1, operations.end()};
  }

  // A click on `configure` that the loop has carried out: everything clicked before it is done.
  void Settle() {
    // Counted beforehand because a test may have clicked this item already; only a further entry
    // shows that this click was handled.
    const auto before = std::ranges::count(actions_.Calls(), "open configuration");
    ASSERT_TRUE(kit_.Click(kConfigureTitle));
    ASSERT_TRUE(
        WaitUntil([&] { return std::ranges::count(actions_.Calls(), "open configuration") > before; }));
  }

  LogCapture log_;
  RecordingStatusBar kit_;
  base::CancelScope root_{base::Context::Background()};
  std::shared_ptr<AgentManager> manager_ =
      NewAgentManager(root_.GetContext(), [](const base::Context& ctx, Settings) {
        // Blocks until the context ends, so a run would not finish by itself.
        ctx.Wait();
        return base::Status{};
      });
  RecordedActions actions_;
  std::optional<StatusMenu> menu_;
  std::thread kit_thread_;
};

TEST_F(StatusMenuTest, ReadyHandlerBuildsTheStatusItemAndItsMenu) {
  Start(testing::WorkingSettings());
  // The status line is added as an item and then updated at once to disabled, as it only shows
  // text. The marks come from the startup settings.
  const std::vector<std::string> expected = {
      "icon " + std::to_string(TrayIcon().size()),
      "title Quorel",
      "tooltip Quorel 剪贴板同步",
      "item 正在启动… | 当前同步状态",
      "update 正在启动… | disabled | unchecked",
      "separator",
      "item 打开配置… | 在浏览器中打开本机配置",
      "checkbox 暂停同步 | 暂停后不上传本机剪贴板，也不接收其他设备的内容 | unchecked",
      "checkbox 登录时自动启动 | 控制开机启动 | checked",
      "item 打开个人中心 | 查看设备和同步记录",
      "separator",
      "item 退出 Quorel | 停止剪贴板同步",
  };
  const auto operations = kit_.Operations();
  ASSERT_GE(operations.size(), expected.size());
  // Only the beginning is compared, since updates may already follow the build.
  EXPECT_EQ(std::vector(operations.begin(), operations.begin() + static_cast<long>(expected.size())),
            expected);
  EXPECT_EQ(kit_.Icon(), TrayIcon());
}

TEST_F(StatusMenuTest, StatusTextsQueuedBeforeTheMenuExistAreAppliedInOrder) {
  // Both texts are set before Start() creates the menu, so they have to be kept for it, and
  // neither may replace the other.
  manager_->SetStatus("first");
  manager_->SetStatus("second");
  Settings startup = testing::WorkingSettings();
  startup.autostart = false;
  Start(startup);
  EXPECT_TRUE(WaitUntil([&] { return LaterOperations().size() >= 2; }));
  const auto later = LaterOperations();
  EXPECT_EQ(later, (std::vector<std::string>{"update first | disabled | unchecked",
                                             "update second | disabled | unchecked"}));
  EXPECT_TRUE(kit_.WaitFor("item second | 当前同步状态")) << "the first title is the status at that moment";
}

TEST_F(StatusMenuTest, PublishedSettingsSetTheAutostartMark) {
  Start(testing::WorkingSettings());
  Settings off = testing::WorkingSettings();
  off.autostart = false;
  manager_->SetSettings(off);
  EXPECT_TRUE(kit_.WaitFor("update 登录时自动启动 | enabled | unchecked"));
  manager_->SetStatus("同步运行中");
  EXPECT_TRUE(kit_.WaitFor("update 同步运行中 | disabled | unchecked"));
}

// The mark decides what a click means: here it shows "on" while the stored settings say "off".
TEST_F(StatusMenuTest, AutostartToggleSwitchesTheLoginItemSavesAndStores) {
  Start(testing::WorkingSettings());
  // The menu took its mark from the startup settings, while the manager has not been given any
  // settings yet.
  ASSERT_FALSE(manager_->Settings().autostart);
  ASSERT_TRUE(kit_.Click(kAutostartTitle));
  EXPECT_TRUE(kit_.WaitFor("update 登录时自动启动 | enabled | unchecked"));
  // The click inverts the shown mark, so checked means switch off. The login item is changed first
  // and the settings are saved after it.
  EXPECT_EQ(actions_.Calls(), (std::vector<std::string>{"autostart off", "save autostart=0"}));
  EXPECT_FALSE(manager_->Settings().autostart);

  // The mark is now unchecked, so the same click switches autostart on.
  ASSERT_TRUE(kit_.Click(kAutostartTitle));
  EXPECT_TRUE(kit_.WaitFor("update 登录时自动启动 | enabled | checked"));
  EXPECT_TRUE(manager_->Settings().autostart);
}

TEST_F(StatusMenuTest, AFailedToggleKeepsTheMarkAndLogsWhy) {
  // The two cases fail at successive steps: a refused login item means that no save is attempted,
  // while a refused save comes after the login item was already switched.
  const struct {
    const char* name;
    std::optional<std::string> fail_autostart, fail_save;
    std::vector<std::string> calls;
    std::string line;
  } cases[] = {
      {"login item",
       "launch agent refused",
       std::nullopt,
       {"autostart off"},
       "autostart error: launch agent refused"},
      {"settings file",
       std::nullopt,
       "访问令牌不能为空",
       {"autostart off", "save autostart=0"},
       "save configuration error: 访问令牌不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log, kit and actions are new for each case, so that the calls and lines of one do not show
    // up in the next; the manager is shared, as neither case stores anything in it.
    LogCapture log;
    RecordingStatusBar kit;
    RecordedActions actions;
    actions.fail_autostart = c.fail_autostart;
    actions.fail_save = c.fail_save;
    StatusMenu menu(kit, manager_, testing::WorkingSettings(), actions.Actions(), root_.GetContext());
    std::thread kit_thread([&] { kit.Run([&] { menu.OnReady(); }, [] {}); });

    ASSERT_TRUE(kit.Click(kAutostartTitle));
    EXPECT_TRUE(log.WaitFor(c.line));
    // This click is handled after the toggle, so once it is recorded the toggle is finished and
    // the absence of a mark update means something. Its own entry is then removed from the list.
    ASSERT_TRUE(kit.Click(kConfigureTitle));
    ASSERT_TRUE(actions.WaitFor("open configuration"));
    auto calls = actions.Calls();
    calls.pop_back();
    EXPECT_EQ(calls, c.calls);
    for (const auto& operation : kit.Operations())
      EXPECT_FALSE(operation.starts_with("update 登录时自动启动"));
    EXPECT_FALSE(manager_->Settings().autostart) << "nothing stored";

    // The thread uses this iteration's menu and kit by reference, so it has to end before they go
    // out of scope.
    kit.Quit();
    kit_thread.join();
  }
}

TEST_F(StatusMenuTest, PublishedSettingsSetThePauseMark) {
  Settings paused = testing::WorkingSettings();
  paused.paused = true;
  Start(paused);
  EXPECT_TRUE(kit_.WaitFor("checkbox 暂停同步 | 暂停后不上传本机剪贴板，也不接收其他设备的内容 | checked"));
  // The published settings are not paused, which clears the mark that the startup settings had put
  // there.
  manager_->SetSettings(testing::WorkingSettings());
  EXPECT_TRUE(kit_.WaitFor("update 暂停同步 | enabled | unchecked"));
}

// A menu over a manager with a run going on, as after a start with complete settings.
class PauseItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_->Start(testing::WorkingSettings());
    // Waits until the runner has been entered, so that pausing has a run to end.
    ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
    menu_.emplace(kit_, manager_, testing::WorkingSettings(), actions_.Actions(), root_.GetContext());
    kit_thread_ = std::thread([this] { kit_.Run([this] { menu_->OnReady(); }, [] {}); });
  }
  void TearDown() override {
    kit_.Quit();
    if (kit_thread_.joinable()) kit_thread_.join();
    menu_.reset();
  }

  LogCapture log_;
  RecordingStatusBar kit_;
  base::CancelScope root_{base::Context::Background()};
  // A run returns only when cancelled, so Calls() counts the runs started and Returned() those
  // that were ended.
  testing::FakeRunner runner_{testing::FakeRunner::Behaviour::kRunUntilCancelled};
  std::shared_ptr<AgentManager> manager_ = NewAgentManager(root_.GetContext(), runner_.Runner());
  RecordedActions actions_;
  std::optional<StatusMenu> menu_;
  std::thread kit_thread_;
};

TEST_F(PauseItemTest, CheckingSavesAndEndsTheRunUncheckingSavesAndStartsOne) {
  ASSERT_TRUE(kit_.Click(kPauseTitle));
  EXPECT_TRUE(kit_.WaitFor("update 暂停同步 | enabled | checked"));
  EXPECT_TRUE(kit_.WaitFor("update 同步已暂停 | disabled | unchecked"));
  // Cancelling and returning happen on the run's own thread, so the end is waited for.
  EXPECT_TRUE(WaitUntil([&] { return runner_.Returned() == 1; })) << "the run ends";
  EXPECT_TRUE(manager_->Settings().paused);
  EXPECT_EQ(actions_.Calls(), std::vector<std::string>{"save autostart=1 paused"});

  ASSERT_TRUE(kit_.Click(kPauseTitle));
  EXPECT_TRUE(WaitUntil([&] { return runner_.Calls() == 2; })) << "a new run starts";
  EXPECT_TRUE(kit_.WaitFor("update 暂停同步 | enabled | unchecked"));
  // The new run has to receive the settings after the change; with the old ones it would start as
  // paused.
  EXPECT_FALSE(runner_.CalledWith().back().paused);
  EXPECT_EQ(manager_->Status(), "同步运行中");
  EXPECT_EQ(actions_.Calls(), (std::vector<std::string>{"save autostart=1 paused", "save autostart=1"}));
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(PauseItemTest, ARefusedSaveKeepsTheMarkAndTheRun) {
  actions_.fail_save = "访问令牌不能为空";
  ASSERT_TRUE(kit_.Click(kPauseTitle));
  EXPECT_TRUE(log_.WaitFor("save configuration error: 访问令牌不能为空"));
  // Once this later click is handled the refused one is finished too, so the checks that nothing
  // changed cannot pass too early.
  ASSERT_TRUE(kit_.Click(kConfigureTitle));
  ASSERT_TRUE(actions_.WaitFor("open configuration"));
  for (const auto& operation : kit_.Operations()) EXPECT_NE(operation, "update 暂停同步 | enabled | checked");
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"save configuration error: 访问令牌不能为空"});
  // One run started and none returned: it is still the run from SetUp, not a replacement.
  EXPECT_EQ(runner_.Calls(), 1);
  EXPECT_EQ(runner_.Returned(), 0) << "the run goes on";
  EXPECT_FALSE(manager_->Settings().paused);
  EXPECT_EQ(manager_->Status(), "同步运行中");
}

TEST_F(StatusMenuTest, DashboardOpensTheServersPersonalCentre) {
  Start(testing::WorkingSettings());
  Settings settings = testing::WorkingSettings();
  settings.server = "https://sync.example///";
  manager_->SetSettings(settings);
  ASSERT_TRUE(kit_.Click(kDashboardTitle));
  EXPECT_TRUE(actions_.WaitFor("browse https://sync.example/dashboard"));

  settings.server.clear();
  manager_->SetSettings(settings);
  ASSERT_TRUE(kit_.Click(kDashboardTitle));
  // Without a server the click does nothing visible, so a further click shows that it was handled;
  // the count of one below is the earlier page.
  Settle();
  EXPECT_EQ(
      std::ranges::count_if(actions_.Calls(), [](const std::string& c) { return c.starts_with("browse"); }),
      1);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(StatusMenuTest, ConfigureOpensThePageAndLogsAFailure) {
  actions_.fail_open = "exec: \"xdg-open\": executable file not found in $PATH";
  Start(testing::WorkingSettings());
  ASSERT_TRUE(kit_.Click(kConfigureTitle));
  EXPECT_TRUE(log_.WaitFor("open configuration UI: exec: \"xdg-open\": executable file not found in $PATH"));
}

TEST_F(StatusMenuTest, QuitEndsTheKitOnceAndTheLoop) {
  Start(testing::WorkingSettings());
  ASSERT_TRUE(kit_.Click(kQuitTitle));
  // Nothing but the click has asked the kit to quit, so this join returns only if the menu did. It
  // also comes before TearDown makes its own Quit call, which would spoil the count below.
  kit_thread_.join();
  EXPECT_EQ(kit_.QuitCalls(), 1);
  EXPECT_FALSE(kit_.Click(kQuitTitle, 200ms)) << "nobody reads clicks any more";
  manager_->SetStatus("同步运行中");
  EXPECT_FALSE(kit_.WaitFor("update 同步运行中 | disabled | unchecked", 200ms));
}

TEST_F(StatusMenuTest, TheRootContextEndsTheLoopWithoutQuittingTheKit) {
  Start(testing::WorkingSettings());
  root_.Cancel();
  // A click may still be taken before the loop sees the end; none is after it.
  EXPECT_TRUE(WaitUntil([&] { return !kit_.Item(kConfigureTitle)->clicks->TryDeliver(); }));
  EXPECT_FALSE(kit_.Click(kConfigureTitle, 200ms));
  // The kit is still running at this point; TearDown is what quits it.
  EXPECT_EQ(kit_.QuitCalls(), 0);
}

}  // namespace
}  // namespace quorel::desktop
