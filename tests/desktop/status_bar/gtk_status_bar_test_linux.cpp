// The GTK status-bar kit on a private X server with a private session bus and trayer as the
// XEmbed tray: no StatusNotifier host runs, so AppIndicator shows its fallback tray icon, which
// the test finds by its green in a screenshot. GTK can be initialised once per process and
// reads its environment, so the kit runs in the status_bar_driver_linux tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/environment.h"
#include "base/core/fs.h"
#include "desktop/status_bar/no_display_status_bar.h"
#include "desktop/status_bar/status_bar.h"
#include "support/display.h"
#include "support/log_capture.h"
#include "support/screenshot_linux.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::ChildProcess;
using quorel::testing::kUnservedDisplay;
using quorel::testing::SessionBus;
using quorel::testing::TempDir;
using quorel::testing::TestTool;
using quorel::testing::WaitUntil;
using quorel::testing::Xvfb;

constexpr quorel::testing::Rgb kIconGreen{49, 95, 73};
constexpr auto kExitLimit = std::chrono::seconds(10);

mode_t Mode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 0777;
}

class GtkStatusBarTest : public ::testing::Test {
 protected:
  // The driver with this test's display, bus, home and temporary directory.
  ChildProcess StartDriver(const std::string& display, std::vector<std::string> args = {}) {
    ChildProcess::Options options;
    options.argv = {TestTool("status_bar_driver_linux")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {"DISPLAY=" + display,
                   "DBUS_SESSION_BUS_ADDRESS=" + bus_.Address(),
                   "TMPDIR=" + tmp_,
                   "HOME=" + temp_.File("home"),
                   "XDG_CONFIG_HOME=" + temp_.File("home/.config"),
                   "XDG_CACHE_HOME=" + temp_.File("home/.cache"),
                   "XDG_RUNTIME_DIR=" + tmp_};
    options.unset = {"WAYLAND_DISPLAY", "GDK_BACKEND"};
    options.log_path = log_;
    return ChildProcess(options);
  }

  [[nodiscard]] std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(base::ReadFile(log_).value_or(""));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  [[nodiscard]] bool Reported(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  [[nodiscard]] std::string Output() const { return base::ReadFile(log_).value_or(""); }
  [[nodiscard]] std::string IconDirectory() const {
    const std::string prefix = "icon directory ";
    for (const auto& line : Lines()) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return "";
  }
  [[nodiscard]] bool TmpHoldsIconDirectory() const {
    for (const auto& entry : std::filesystem::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with("quorel-icon-")) return true;
    }
    return false;
  }

  TempDir temp_;
  const std::string tmp_ = [this] {
    std::filesystem::create_directories(temp_.File("tmp"));
    return temp_.File("tmp");
  }();
  const std::string log_ = temp_.File("driver.log");
  Xvfb xvfb_;
  SessionBus bus_;
};

TEST_F(GtkStatusBarTest, IconAppearsInTheXEmbedTrayAndTheKitEndsCleanly) {
  ChildProcess::Options tray;
  tray.argv = {"trayer", "--edge",   "top", "--align",       "left",  "--widthtype",       "pixel", "--width",
               "160",    "--height", "32",  "--SetDockType", "false", "--SetPartialStrut", "false"};
  // The tray, a GTK 2 program, reads its settings and font caches under this test's home.
  tray.env = {"DISPLAY=" + xvfb_.Display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.Address(),
              "HOME=" + temp_.File("home"), "XDG_CONFIG_HOME=" + temp_.File("home/.config"),
              "XDG_CACHE_HOME=" + temp_.File("home/.cache")};
  tray.log_path = temp_.File("trayer.log");
  ChildProcess trayer(tray);
  ChildProcess driver = StartDriver(xvfb_.Display());
  ASSERT_TRUE(WaitUntil([&] { return Reported("ready") || !driver.Running(); })) << Output();
  ASSERT_TRUE(Reported("ready")) << Output();

  // The icon, private to its user, in a directory of the kit's own.
  const std::string icons = IconDirectory();
  ASSERT_FALSE(icons.empty()) << Output();
  EXPECT_EQ(Mode(icons), 0700u);
  const std::string icon = base::JoinPath({icons, "icon-1.png"});
  EXPECT_EQ(Mode(icon), 0600u);
  EXPECT_TRUE(base::ReadFile(icon).value_or("").starts_with("\x89PNG")) << icon;

  // The green disc in the tray along the top edge, in its own colours.
  std::optional<quorel::testing::Screenshot> shot;
  const bool shown = WaitUntil([&] {
    shot = quorel::testing::TakeScreenshot(xvfb_.Display());
    return shot && shot->Count(kIconGreen, 160, 32) >= 100;
  });
  ASSERT_TRUE(shot.has_value());
  const std::string picture = QUOREL_BINARY_DIR "/Testing/gtk_status_bar_tray.png";
  std::filesystem::create_directories(QUOREL_BINARY_DIR "/Testing");
  EXPECT_TRUE(shot->SavePng(picture));
  std::cout << "screenshot of the tray: " << picture << "\n";
  EXPECT_TRUE(shown) << "green pixels in the tray: " << shot->Count(kIconGreen, 160, 32) << "\n" << Output();

  // SIGTERM quits the kit: Run returns, later calls return at once, and the icons are gone.
  driver.Signal(SIGTERM);
  EXPECT_EQ(driver.WaitExit(kExitLimit), 0) << Output();
  EXPECT_TRUE(Reported("run returned")) << Output();
  EXPECT_TRUE(Reported("after loop")) << Output();
  EXPECT_FALSE(Reported("exit handler")) << Output();
  EXPECT_FALSE(std::filesystem::exists(icons));
}

TEST_F(GtkStatusBarTest, QuitBeforeRunEndsTheLoopAsSoonAsItStarts) {
  ChildProcess driver = StartDriver(xvfb_.Display(), {"quit-first"});
  EXPECT_EQ(driver.WaitExit(kExitLimit), 0) << Output();
  EXPECT_TRUE(Reported("ready")) << Output();
  EXPECT_TRUE(Reported("run returned")) << Output();
  EXPECT_TRUE(Reported("after loop")) << Output();
  EXPECT_FALSE(TmpHoldsIconDirectory());
}

TEST_F(GtkStatusBarTest, LosingTheXServerRunsTheExitHandlerToItsEndAndEndsTheProcess) {
  std::optional<Xvfb> server(std::in_place);
  ChildProcess driver = StartDriver(server->Display());
  ASSERT_TRUE(WaitUntil([&] { return Reported("ready") || !driver.Running(); })) << Output();
  const std::string icons = IconDirectory();
  ASSERT_TRUE(std::filesystem::exists(icons)) << Output();
  server.reset();
  EXPECT_EQ(driver.WaitExit(kExitLimit), 0) << Output();
  EXPECT_TRUE(Reported("menu loop ended")) << "the handler can wait for a task that calls the kit\n"
                                           << Output();
  EXPECT_TRUE(Reported("exit handler")) << Output();
  EXPECT_FALSE(Reported("run returned")) << Output();
  EXPECT_FALSE(std::filesystem::exists(icons));
}

TEST_F(GtkStatusBarTest, UnreachableDisplayIsAnError) {
  const std::string gone(kUnservedDisplay);
  ChildProcess driver = StartDriver(gone);
  EXPECT_EQ(driver.WaitExit(kExitLimit), 1) << Output();
  EXPECT_NE(Output().find("cannot open display " + gone), std::string::npos) << Output();
  EXPECT_FALSE(TmpHoldsIconDirectory());
}

// The kit the desktop client gets: without a display it has no icon and says nothing; with a
// display it cannot reach it logs why and still runs.
TEST(StatusBarKitChoiceTest, FallsBackToTheKitWithoutAnIcon) {
  const std::string gone(kUnservedDisplay);
  struct Case {
    base::Environment environment;
    std::string log;
  };
  const std::vector<Case> cases = {
      {base::Environment{}, ""},
      {base::Environment{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, ""},
      {base::Environment{{"DISPLAY", gone}},
       "status bar unavailable, running without an icon: cannot open display " + gone},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.log);
    const quorel::testing::LogCapture log;
    auto kit = NewStatusBarKit(test.environment);
    ASSERT_NE(dynamic_cast<NoDisplayStatusBar*>(kit.get()), nullptr);
    kit->Quit();
    bool ready = false;
    kit->Run([&] { ready = true; }, [] {});
    EXPECT_TRUE(ready);
    const auto messages = log.Messages();
    EXPECT_EQ(messages, test.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.log});
  }
}

}  // namespace
}  // namespace quorel::desktop
