// The Linux layout against the desktop's own tools: GLib reads the written entries and starts
// what they name (gio launch), desktop-file-validate checks them, xdg-mime finds the handler,
// and the relaunch really starts the installed copy. Programs that the entries start are the
// launch_recorder tool, which writes down how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/fs.h"
#include "base/core/process.h"
#include "desktop/installation/install_recorder.h"
#include "desktop/installation/linux_installation.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;
using quorel::testing::TestTool;
using quorel::testing::WaitUntil;

// What the launch recorder wrote about one start.
struct Launch {
  pid_t pid = -1;
  bool session_leader = false;
  bool stdin_null = false;
  std::vector<std::string> argv;
};

class LinuxDesktopTest : public ::testing::Test {
 protected:
  LinuxDesktopTest() {
    // Programs started detached, or by a tool that then exits, become this process's children,
    // so that the test can end and reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    environment_.Set("XDG_DATA_HOME", temp_.File("data"));
    environment_.Set("XDG_CONFIG_HOME", temp_.File("config"));
    // xdg-mime's generic mode, whatever desktop runs the tests.
    environment_.Set("XDG_CURRENT_DESKTOP", "");
    environment_.Set("DESKTOP_SESSION", "");
    environment_.Set("PATH", "/usr/local/bin:/usr/bin:/bin");
    environment_.Set("QUOREL_LAUNCH_RECORD", record_);
  }
  ~LinuxDesktopTest() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // Runs a tool with this test's environment and returns its output.
  base::Result<std::string> Tool(std::string path, std::vector<std::string> args) {
    base::ProcessSpec command;
    command.path = std::move(path);
    command.args = std::move(args);
    command.env = environment_.Entries();
    return base::RunProcess(base::Context::Background(), command);
  }

  // Waits for the recorder's next record, removes it, and returns it.
  Launch NextLaunch() {
    EXPECT_TRUE(WaitUntil([&] { return Exists(record_); })) << "nothing was started";
    std::string data = base::ReadFile(record_).value_or("");
    (void)base::RemoveFile(record_);
    std::vector<std::string> fields;
    for (std::string_view rest = data; !rest.empty();) {
      fields.emplace_back(rest.substr(0, rest.find('\0')));
      rest.remove_prefix(fields.back().size() + 1);
    }
    if (fields.size() < 3) return {};
    return {.pid = std::stoi(fields[0]),
            .session_leader = fields[1] == "1",
            .stdin_null = fields[2] == "1",
            .argv = {fields.begin() + 3, fields.end()}};
  }

  // Ends (when `kill`) and reaps a recorded program.
  static void Reap(pid_t pid, bool kill) {
    if (pid <= 0) return;
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  TempDir temp_;
  const std::string record_ = temp_.File("launch-record");
  base::Environment environment_;
  InstallRecorder recorder_;
};

TEST_F(LinuxDesktopTest, DesktopStartsTheEntriesWithTheExactPathAndArguments) {
  const std::vector<std::string> homes = {"plain",        "with space",       "quote \" and ' apostrophe",
                                          "dollar $HOME", "back\\slash",      "line\nbreak",
                                          "tab\there",    "carriage\rreturn", "grave ` é ~;&|<>*?#()"};
  for (const auto& name : homes) {
    SCOPED_TRACE(name);
    const std::string home = temp_.File(name + "/home");
    environment_.Set("HOME", home);
    const LinuxInstallation installation(environment_, recorder_.Tools());
    auto installed = installation.InstallDesktop(TestTool("launch_recorder"));
    ASSERT_TRUE(installed.has_value()) << installed.error().Message();
    ASSERT_TRUE(installation.SetAutostart(true, installed->executable).has_value());
    const std::string handler = temp_.File("data/applications/quorel-url-handler.desktop");
    const std::string autostart = temp_.File("config/autostart/quorel.desktop");

    auto valid = Tool("desktop-file-validate", {handler, autostart});
    EXPECT_TRUE(valid.has_value() && valid->empty()) << (valid ? *valid : valid.error().Message());

    const std::string link = "quorel://configure?server=https%3A%2F%2Fsync.example";
    auto launched = Tool("gio", {"launch", handler, link});
    ASSERT_TRUE(launched.has_value()) << launched.error().Message();
    Launch from_link = NextLaunch();
    Reap(from_link.pid, false);
    EXPECT_EQ(from_link.argv, (std::vector<std::string>{installed->executable, "--configure", link}));

    ASSERT_TRUE(Tool("gio", {"launch", autostart}).has_value());
    Launch at_login = NextLaunch();
    Reap(at_login.pid, false);
    EXPECT_EQ(at_login.argv, (std::vector<std::string>{installed->executable, "--background"}));
  }
}

TEST_F(LinuxDesktopTest, XdgMimeNamesTheHandler) {
  environment_.Set("HOME", temp_.File("home"));
  const std::string executable = temp_.File("home/.local/bin/quorel-agent");
  // Running as the installed copy: the entry is written and registered, nothing is started.
  auto installed = LinuxInstallation(environment_, SystemInstallTools()).InstallDesktop(executable);
  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  ASSERT_FALSE(installed->relaunched);

  auto answer = Tool("xdg-mime", {"query", "default", "x-scheme-handler/quorel"});

  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  EXPECT_EQ(*answer, "quorel-url-handler.desktop\n");
}

TEST_F(LinuxDesktopTest, RelaunchStartsTheInstalledCopyInASessionOfItsOwn) {
  environment_.Set("HOME", temp_.File("home"));
  environment_.Set("QUOREL_LAUNCH_STAY", "1");

  auto installed =
      LinuxInstallation(environment_, SystemInstallTools()).InstallDesktop(TestTool("launch_recorder"));

  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  EXPECT_TRUE(installed->relaunched);
  const Launch launch = NextLaunch();
  ASSERT_GT(launch.pid, 0);
  EXPECT_EQ(::kill(launch.pid, 0), 0) << "the installed copy is not running";
  EXPECT_EQ(launch.argv, (std::vector<std::string>{installed->executable, "--configure"}));
  EXPECT_TRUE(launch.session_leader);
  EXPECT_TRUE(launch.stdin_null);
  Reap(launch.pid, true);
}

}  // namespace
}  // namespace quorel::desktop
