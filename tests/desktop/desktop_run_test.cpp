/*
 * Drives the desktop client's Run against recording fakes and checks the order of its steps, what
 * it returns and what it logs. A test sets the answers the fakes give, starts Run on a second
 * thread, then waits for the menu, the runner or the opener to show progress. The service
 * callbacks append to one call list under a mutex, and the test reads copies of it. Run ends by
 * itself, by a cancelled root scope, by a click on the quit item or by the kit's termination.
 * Teardown cancels and waits for a Run that is still going.
 */
#include "desktop/desktop_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/context.h"
#include "desktop/status_bar/status_menu.h"
#include "fakes/fake_agent_runner.h"
#include "fakes/fake_opener.h"
#include "fakes/recording_status_bar.h"
#include "support/log_capture.h"
#include "support/raw_connection.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeOpener;
using testing::FakeRunner;
using testing::LogCapture;
using testing::RecordingStatusBar;
using testing::WaitUntil;

constexpr std::string_view kExecutable = "/home/user/.local/bin/quorel-agent";

// Hands the test's recording kit to Run, which wants to own its kit.
class BorrowedKit final : public StatusBarKit {
 public:
  // Holds a reference only: Run destroys this wrapper when it is done, while the test still reads
  // the recording kit, which must therefore outlive Run.
  explicit BorrowedKit(StatusBarKit& kit) : kit_(kit) {}
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    kit_.Run(std::move(on_ready), std::move(on_exit));
  }
  void Quit() override { kit_.Quit(); }
  void SetIcon(std::string_view png) override { kit_.SetIcon(png); }
  void SetTitle(std::string_view title) override { kit_.SetTitle(title); }
  void SetTooltip(std::string_view tooltip) override { kit_.SetTooltip(tooltip); }
  std::shared_ptr<MenuItem> AddItem(std::string_view title, std::string_view tooltip) override {
    return kit_.AddItem(title, tooltip);
  }
  std::shared_ptr<MenuItem> AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                            bool checked) override {
    return kit_.AddCheckboxItem(title, tooltip, checked);
  }
  void AddSeparator() override { kit_.AddSeparator(); }
  void Update(const MenuItem& item) override { kit_.Update(item); }

 private:
  StatusBarKit& kit_;
};

// Fakes of everything Run reaches, recording what it does; the site is real, on a free port,
// opening pages through a fake opener.
class DesktopRunTest : public ::testing::Test {
 protected:
  // The error and answer members are read through this when a callback runs, so a test can change
  // them between two saves. exit_wait_ is copied here instead, so it must be set before StartRun.
  DesktopServices Services() {
    return DesktopServices{
        .install_desktop = [this] { return installation_; },
        .load_settings =
            [this] {
              Note("load settings");
              return loaded_;
            },
        .save_settings = [this](const Settings& settings) -> base::Status {
          Note("save " + settings.server + (settings.autostart ? " autostart" : ""));
          if (save_error_) return base::Fail(*save_error_);
          return {};
        },
        .set_autostart = [this](bool enabled, const std::string& executable) -> base::Status {
          Note(std::string(enabled ? "autostart on " : "autostart off ") + executable);
          if (autostart_error_) return base::Fail(*autostart_error_);
          return {};
        },
        .open_browser = [this](std::string_view url) -> base::Status {
          Note("browse " + std::string(url));
          return {};
        },
        .new_local_ui = [this](Settings settings, SaveCallback on_save,
                               std::uint16_t port) -> base::Result<std::shared_ptr<LocalUi>> {
          // Records which port Run asked for, since the port really bound is a different one in
          // either case.
          Note("site " + settings.server + (port == kLocalPort ? "" : " on a free port"));
          // The error stands for a held kLocalPort; a free port always binds.
          if (site_error_ && port == kLocalPort) return base::Fail(*site_error_);
          LocalUiOptions options;
          // Port 0 lets the system pick a free port, so the tests never need kLocalPort, even when
          // Run asks for it.
          options.port = 0;
          options.environment = opener_.Environment();
          {
            std::lock_guard lock(mu_);
            // Copied before on_save is moved into the site below; SaveFromPage later calls this
            // copy.
            save_ = on_save;
          }
          auto ui = NewLocalUi(std::move(settings), std::move(on_save), std::move(options));
          if (!ui) return ui;
          // The lock is taken again only to store the result, so it is not held while the site is
          // being built.
          std::lock_guard lock(mu_);
          ui_ = *ui;
          return ui;
        },
        .notify_existing =
            [this](bool open_configuration, std::string_view hint) {
              // The brackets make blanks around the hint visible, which shows whether Run passed
              // it on trimmed or as given.
              Note(std::string("notify ") + (open_configuration ? "open " : "quiet ") + "[" +
                   std::string(hint) + "]");
              // An answer from the user's own client wins over other_users_port_; with neither
              // set, the port counts as held by something unknown.
              if (instance_answers_) return ExistingClient::kOwn;
              return other_users_port_ ? ExistingClient::kOtherUser : ExistingClient::kNone;
            },
        .record_site_port = [this](std::uint16_t port) -> base::Status {
          Note("record " + std::to_string(port));
          // The port is noted before this check, so the call shows in the list even when recording
          // fails.
          if (record_error_) return base::Fail(*record_error_);
          return {};
        },
        .new_status_bar_kit = [this] { return std::make_unique<BorrowedKit>(kit_); },
        .exit_wait = exit_wait_,
    };
  }

  // Starts Run on a thread of the test; it returns through the future.
  void StartRun(bool open_initially, std::string hint = {}) {
    // The hint is captured by value because StartRun returns while Run is still using it.
    // Services() is evaluated on the new thread, so the members it copies must be set beforehand.
    result_ = std::async(std::launch::async, [this, open_initially, hint] {
      return desktop::Run(root_.GetContext(), open_initially, hint, runner_.Runner(), Services());
    });
  }
  // Runs to the end when Run is expected to return by itself.
  base::Status RunToEnd(bool open_initially, std::string hint = {}) {
    // For cases where Run returns without a cancel; if it does not, Finish reports the failure and
    // cancels it.
    StartRun(open_initially, std::move(hint));
    return Finish();
  }
  // Can be called once per StartRun, because get() leaves the future invalid; TearDown relies on
  // that to see whether Run was already collected. After 10 seconds it records a failure and
  // cancels the root scope, so that get() has a chance to return.
  base::Status Finish() {
    if (result_.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "Run did not return";
      root_.Cancel();
    }
    return result_.get();
  }
  // Waits until the menu's quit item has been added; its title means "Quit Quorel" and its tooltip
  // "stop clipboard sync".
  bool KitReady() { return kit_.WaitFor("item 退出 Quorel | 停止剪贴板同步"); }

  void Note(std::string call) {
    // Callbacks can come from Run's thread or, through SaveFromPage, from the test's own. The
    // mutex is not recursive, so a caller must not already hold it.
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy, so a test can walk the list while Run goes on adding to it.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool Called(std::string_view call) const {
    const auto calls = Calls();
    return std::ranges::find(calls, call) != calls.end();
  }
  // Null until a site has been created, so tests first wait for a later step, such as the menu or
  // the first run.
  std::shared_ptr<LocalUi> Ui() const {
    std::lock_guard lock(mu_);
    return ui_;
  }
  // Saves as the page does once the form is valid.
  base::Status SaveFromPage(const Settings& next) const {
    SaveCallback save;
    {
      // The lock covers only the copy. Saving leads to callbacks that call Note, which would
      // deadlock on mu_ if it were still held.
      std::lock_guard lock(mu_);
      save = save_;
    }
    return save(next);
  }
  // Run's thread uses the members below, and mu_, calls_, ui_ and save_ are destroyed before
  // result_. Waiting here makes sure the thread has ended before any of them goes.
  void TearDown() override {
    root_.Cancel();
    if (result_.valid()) (void)Finish();
  }

  // The default is a process already running from its installed place: false means that no copy
  // was relaunched.
  base::Result<Installation> installation_ = Installation{std::string(kExecutable), false};
  base::Result<Settings> loaded_ = testing::WorkingSettings();
  // Empty means the step succeeds; a value is the message it fails with.
  std::optional<std::string> save_error_, autostart_error_, site_error_, record_error_;
  bool instance_answers_ = false;
  bool other_users_port_ = false;
  base::Duration exit_wait_ = kExitWait;

  LogCapture log_;
  FakeOpener opener_;
  FakeRunner runner_{FakeRunner::Behaviour::kRunUntilCancelled};
  RecordingStatusBar kit_;
  base::CancelScope root_{base::Context::Background()};
  std::future<base::Status> result_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  std::shared_ptr<LocalUi> ui_;     // guarded by mu_
  SaveCallback save_;               // guarded by mu_
};

// The failure comes before any other service is used, so neither the call list nor the menu shows
// a trace.
TEST_F(DesktopRunTest, AnInstallationErrorIsReturnedWrapped) {
  installation_ = base::Fail("mkdir /home/user/.local/bin: permission denied");
  const auto status = RunToEnd(true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(),
            "install desktop client: mkdir /home/user/.local/bin: permission denied");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(kit_.Operations().empty());
}

TEST_F(DesktopRunTest, ARelaunchedCopyEndsThisProcessAtOnce) {
  // The second member set to true says that another copy was started; this process then has to
  // return success and leave the settings and the port to that copy.
  installation_ = Installation{std::string(kExecutable), true};
  EXPECT_TRUE(RunToEnd(true));
  EXPECT_TRUE(Calls().empty()) << "no settings read, no port bound";
  EXPECT_TRUE(kit_.Operations().empty());
}

TEST_F(DesktopRunTest, APortHeldByARunningClientHandsOverQuietly) {
  site_error_ = "start local configuration UI: listen tcp 127.0.0.1:48418: bind: address already in use";
  instance_answers_ = true;
  EXPECT_TRUE(RunToEnd(true, " https://hint.example/ "));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"load settings", "site https://hint.example",
                                               "notify quiet [ https://hint.example/ ]"}));
  EXPECT_EQ(runner_.Calls(), 0);
  EXPECT_TRUE(kit_.Operations().empty());
}

// Neither answer flag is set, so notify_existing gives kNone. Run then returns the site's error
// without a prefix, and touches neither the login item nor the runner.
TEST_F(DesktopRunTest, APortHeldBySomethingElseIsAnError) {
  site_error_ = "start local configuration UI: listen tcp 127.0.0.1:48418: bind: address already in use";
  const auto status = RunToEnd(true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), *site_error_);
  EXPECT_FALSE(Called("autostart on " + std::string(kExecutable)));
  EXPECT_EQ(runner_.Calls(), 0);
}

// Run tries the fixed port, asks who holds it, then builds a second site on a free port and
// records that number. The exact list also fixes the order: the login item is updated only after
// the port is recorded.
TEST_F(DesktopRunTest, APortHeldByAnotherUsersClientServesElsewhereAndRecordsThePort) {
  site_error_ = "start local configuration UI: listen tcp 127.0.0.1:48418: bind: address already in use";
  other_users_port_ = true;
  StartRun(true, "https://hint.example");
  ASSERT_TRUE(KitReady());
  const std::uint16_t port = Ui()->Port();
  EXPECT_NE(port, kLocalPort);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "load settings", "site https://hint.example", "notify quiet [https://hint.example]",
                         "site https://hint.example on a free port", "record " + std::to_string(port),
                         "autostart on " + std::string(kExecutable)}));
  EXPECT_TRUE(log_.WaitFor(
      "port 48418 belongs to another user's client; this client's configuration page is on port " +
      std::to_string(port)));
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  ASSERT_TRUE(opener_.WaitFor(1));
  ASSERT_TRUE(kit_.Click(kConfigureTitle));
  ASSERT_TRUE(opener_.WaitFor(2));
  // One opening comes from the start and one from the menu click; both must lead to the site on
  // the free port, not to the other user's.
  EXPECT_EQ(opener_.Urls(), std::vector<std::string>(2, Ui()->URL()));
  EXPECT_TRUE(opener_.Urls().at(0).starts_with("http://127.0.0.1:" + std::to_string(port) + "/"));
}

// Recording the port is not essential to this client: the failure goes to the log, and the agent
// run starts all the same.
TEST_F(DesktopRunTest, AnUnwritablePortRecordIsOnlyLogged) {
  site_error_ = "start local configuration UI: listen tcp 127.0.0.1:48418: bind: address already in use";
  other_users_port_ = true;
  record_error_ = "open /home/user/.config/quorel/site-port: read-only file system";
  StartRun(false);
  ASSERT_TRUE(KitReady());
  EXPECT_TRUE(log_.WaitFor(
      "record configuration UI port: open /home/user/.config/quorel/site-port: read-only file system"));
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
}

TEST_F(DesktopRunTest, InvalidSettingsAskForConfiguration) {
  Settings incomplete = testing::WorkingSettings();
  // A missing token is enough to make otherwise valid settings count as incomplete.
  incomplete.token.clear();
  loaded_ = incomplete;
  StartRun(false);
  ASSERT_TRUE(KitReady());
  // The status line reads "configuration needs to be completed".
  EXPECT_TRUE(kit_.WaitFor("update 需要完成配置 | disabled | unchecked"));
  EXPECT_TRUE(opener_.WaitFor(1)) << "the page opens whatever the caller asked";
  EXPECT_EQ(opener_.Urls().at(0), Ui()->URL());
  // Run is ended before the calls are checked, so a late change to the login item could not slip
  // past the loop below.
  root_.Cancel();
  EXPECT_TRUE(Finish());
  EXPECT_EQ(runner_.Calls(), 0);
  for (const auto& call : Calls()) EXPECT_FALSE(call.starts_with("autostart")) << "login item untouched";
}

// The normal foreground start: one run with the loaded settings unchanged, the login item switched
// on for the installed executable, and the page opened. The status line reads "sync running".
TEST_F(DesktopRunTest, ValidSettingsStartTheRunTheLoginItemAndOpenThePage) {
  StartRun(true);
  ASSERT_TRUE(KitReady());
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  EXPECT_EQ(runner_.CalledWith().at(0), testing::WorkingSettings());
  EXPECT_TRUE(Called("autostart on " + std::string(kExecutable)));
  EXPECT_TRUE(opener_.WaitFor(1));
  EXPECT_TRUE(kit_.WaitFor("update 同步运行中 | disabled | unchecked"));
}

TEST_F(DesktopRunTest, ValidSettingsInTheBackgroundOpenNoPage) {
  Settings manual = testing::WorkingSettings();
  // With autostart off the login item is still updated, but to off, so one left from earlier
  // settings does not stay.
  manual.autostart = false;
  loaded_ = manual;
  StartRun(false);
  ASSERT_TRUE(KitReady());
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  EXPECT_TRUE(Called("autostart off " + std::string(kExecutable)));
  // The absence of a page can only be checked by waiting a while; 300 ms keeps the test short.
  EXPECT_FALSE(opener_.WaitFor(1, 300ms));
}

// Run does not wait for the login item to succeed: the agent starts, and the error appears in the
// log after the prefix "autostart warning: ".
TEST_F(DesktopRunTest, AFailingLoginItemIsOnlyAWarning) {
  autostart_error_ = "write autostart entry: read-only file system";
  StartRun(false);
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  EXPECT_TRUE(log_.WaitFor("autostart warning: write autostart entry: read-only file system"));
}

// A file that cannot be read must not keep the client from starting. The site shows the default
// settings, and since these are incomplete the page opens although the caller asked for none.
TEST_F(DesktopRunTest, AnUnreadableSettingsFileFallsBackToDefaultsAndOpensThePage) {
  loaded_ = base::Fail("read desktop configuration: invalid character 'x'");
  StartRun(false);
  ASSERT_TRUE(KitReady());
  EXPECT_TRUE(
      log_.WaitFor("desktop configuration warning: read desktop configuration: invalid character 'x'"));
  EXPECT_TRUE(opener_.WaitFor(1));
  EXPECT_EQ(Ui()->WorkingSettings(), DefaultSettings());
  EXPECT_EQ(runner_.Calls(), 0) << "the defaults have no token";
}

TEST_F(DesktopRunTest, AServerHintIsTrimmedAdoptedWhenValidAndNeverSaved) {
  const struct {
    const char* hint;
    const char* server;
  } cases[] = {
      {"  https://hint.example//  ", "https://hint.example"},
      {"http://hint.example", "https://sync.example"},  // plain HTTP is only for this machine
      {"not a url", "https://sync.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    // Every case runs Run from start to end, so it gets its own runner, menu and root scope; a
    // shared runner would carry its call count into the next case.
    FakeRunner runner(FakeRunner::Behaviour::kRunUntilCancelled);
    RecordingStatusBar kit;
    base::CancelScope root(base::Context::Background());
    auto services = Services();
    // Replaces the fixture's kit, so that this case's Run drives the local menu.
    services.new_status_bar_kit = [&kit] { return std::make_unique<BorrowedKit>(kit); };
    auto result = std::async(std::launch::async, [&] {
      return desktop::Run(root.GetContext(), false, c.hint, runner.Runner(), services);
    });
    ASSERT_TRUE(WaitUntil([&] { return runner.Calls() == 1; }));
    EXPECT_EQ(runner.CalledWith().at(0).server, c.server);
    EXPECT_EQ(Ui()->WorkingSettings().server, c.server);
    root.Cancel();
    EXPECT_TRUE(result.get());
  }
  // Adopting a hint changes the running settings only; a save here would make one link replace the
  // user's server for good.
  for (const auto& call : Calls()) EXPECT_FALSE(call.starts_with("save")) << call;
}

// A save first sets the login item, then writes the file, then restarts the run. A failure at
// either of the first two steps reaches the page as the error and leaves the current run alone.
TEST_F(DesktopRunTest, SavingAppliesTheLoginItemTheFileAndRestartsTheRun) {
  StartRun(false);
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  Settings next = testing::WorkingSettings();
  next.server = "https://other.example";
  next.autostart = false;

  const struct {
    const char* name;
    std::optional<std::string> autostart_error, save_error;
    std::string message;  // empty: saved
    int runs;
  } cases[] = {
      {"login item fails", "launchctl refused", std::nullopt, "更新开机启动失败: launchctl refused", 1},
      {"file fails", std::nullopt, "open config.json.tmp: permission denied",
       "open config.json.tmp: permission denied", 1},
      {"saved", std::nullopt, std::nullopt, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    autostart_error_ = c.autostart_error;
    save_error_ = c.save_error;
    // Calls made by the start and by earlier cases are cut off at this index, so the comparison
    // sees this save only.
    const auto before = Calls().size();
    const auto status = SaveFromPage(next);
    if (c.message.empty()) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.message);
    }
    auto calls = Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    std::vector<std::string> expected = {"autostart off " + std::string(kExecutable)};
    // When the login item fails, the file must not be written, so no save is expected.
    if (!c.autostart_error) expected.push_back("save https://other.example");
    EXPECT_EQ(calls, expected);
    // The count covers the whole test: the first run makes 1, both refused saves leave it there,
    // and the accepted one makes it 2.
    ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == c.runs; }));
  }
  EXPECT_EQ(runner_.CalledWith().back(), next);
  EXPECT_TRUE(kit_.WaitFor("update 登录时自动启动 | enabled | unchecked")) << "the menu hears of the save";
}

// Paused settings are valid, so the menu, the site and the login item are set up as usual and only
// the run is held back. The status line reads "sync paused".
TEST_F(DesktopRunTest, PausedSettingsStartNoRunUntilTheMenuResumes) {
  Settings paused = testing::WorkingSettings();
  paused.paused = true;
  loaded_ = paused;
  StartRun(false);
  ASSERT_TRUE(KitReady());
  EXPECT_TRUE(kit_.WaitFor("checkbox 暂停同步 | 暂停后不上传本机剪贴板，也不接收其他设备的内容 | checked"));
  EXPECT_TRUE(kit_.WaitFor("update 同步已暂停 | disabled | unchecked"));
  EXPECT_EQ(runner_.Calls(), 0);
  EXPECT_TRUE(Called("autostart on " + std::string(kExecutable))) << "the login item is kept up to date";

  ASSERT_TRUE(kit_.Click(kPauseTitle));
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  EXPECT_EQ(runner_.CalledWith().at(0), testing::WorkingSettings());
  // The click stores the switch as well, so the client does not come up paused again at its next
  // start.
  EXPECT_TRUE(Called("save https://sync.example autostart"));
  EXPECT_FALSE(Ui()->WorkingSettings().paused) << "the page shows the switch as the menu left it";
}

// The page keeps what it shows, a refused submission too, and takes over the menu's switch, so
// that its next save does not undo the click.
TEST_F(DesktopRunTest, PausingFromTheMenuEndsTheRunAndReachesThePage) {
  StartRun(false);
  ASSERT_TRUE(KitReady());
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  ASSERT_TRUE(kit_.Click(kPauseTitle));
  // Waits for the run to have returned, not just for the click, because the cancelled run ends on
  // its own time.
  ASSERT_TRUE(WaitUntil([&] { return runner_.Returned() == 1; }));
  EXPECT_TRUE(kit_.WaitFor("update 同步已暂停 | disabled | unchecked"));
  Settings expected = testing::WorkingSettings();
  expected.paused = true;
  // Comparing the whole settings shows that the click changed the pause switch and nothing else.
  EXPECT_EQ(Ui()->WorkingSettings(), expected);
  EXPECT_EQ(runner_.Calls(), 1);
}

TEST_F(DesktopRunTest, ASignalEndsTheKitAndClosesTheSite) {
  StartRun(false);
  ASSERT_TRUE(KitReady());
  // Read while the site is still up; the refused connection below shows that its listener was
  // closed.
  const auto port = Ui()->Port();
  root_.Cancel();
  EXPECT_TRUE(Finish());
  // Cancelling the root scope has to end the menu's loop through Quit, and exactly once.
  EXPECT_EQ(kit_.QuitCalls(), 1);
  EXPECT_FALSE(testing::RawConnection(port).Connected());
}

// The click alone must end Run, without the root scope being cancelled.
TEST_F(DesktopRunTest, QuitFromTheMenuEndsRun) {
  StartRun(false);
  ASSERT_TRUE(kit_.Click(kQuitTitle));
  EXPECT_TRUE(Finish());
  EXPECT_EQ(kit_.QuitCalls(), 1);
}

// The process ends as soon as the exit handler returns: the run and the site end before that.
TEST_F(DesktopRunTest, TheSystemsTerminationEndsTheRunAndTheSiteBeforeTheHandlerReturns) {
  // Replaced before StartRun, because Run's thread takes its runner from this member. The
  // lingering kind shows whether the exit handler really waits for the run to return.
  runner_ = FakeRunner(FakeRunner::Behaviour::kLingerWhenCancelled);
  StartRun(false);
  ASSERT_TRUE(KitReady());
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  const auto port = Ui()->Port();
  kit_.Terminate();
  // Checked without polling: once Terminate is back, the run must already have returned and the
  // port must be closed.
  EXPECT_EQ(runner_.Returned(), 1);
  EXPECT_FALSE(testing::RawConnection(port).Connected());
  EXPECT_TRUE(Finish()) << "the loop ends too";
}

TEST_F(DesktopRunTest, TheExitHandlerWaitsForARunThatDoesNotEndOnlyAsLongAsAllowed) {
  // This run ignores cancellation, so only the time limit lets the exit handler return.
  runner_ = FakeRunner(FakeRunner::Behaviour::kRunUntilReleased);
  exit_wait_ = 200ms;
  StartRun(false);
  ASSERT_TRUE(KitReady());
  ASSERT_TRUE(WaitUntil([&] { return runner_.Calls() == 1; }));
  const auto start = base::Clock::now();
  kit_.Terminate();
  const auto waited = base::Clock::now() - start;
  // The lower bound shows that the handler waited its full 200 ms; the upper one is generous so
  // that a slow machine does not fail the test.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(runner_.Returned(), 0);
  EXPECT_THAT(log_.Lines(),
              ::testing::Contains(::testing::EndsWith(" agent run still running after 200ms at exit\n")));
  // Lets the stuck run return, since the teardown waits for Run to finish.
  runner_.Release();
}

}  // namespace
}  // namespace quorel::desktop
