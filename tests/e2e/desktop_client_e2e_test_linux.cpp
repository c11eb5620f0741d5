// The desktop client as users start it: the real binary with a temporary HOME, each test in a
// network namespace of its own (the client always listens on 127.0.0.1:48418).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/fs.h"
#include "clipboard/linux_clipboard.h"
#include "clipboard/tool_runner.h"
#include "desktop/local_ui.h"
#include "desktop/settings.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_opener.h"
#include "support/agent_process.h"
#include "support/display.h"
#include "support/page_client.h"
#include "support/private_network.h"
#include "support/raw_connection.h"
#include "support/test_support.h"
#include "support/two_devices.h"

namespace quorel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "desktop-e2e-token";

// The file's content, or nothing when it cannot be read.
std::string ReadFile(const std::string& path) { return base::ReadFile(path).value_or(""); }

// The processes whose executable is `path` (the installed copy, which its installer started
// in a session of its own, so it is not a child of the test).
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error) continue;
    const std::string target = exe.string();
    if (target == path || target == path + " (deleted)") pids.push_back(std::stoi(entry.path().filename()));
  }
  return pids;
}

class DesktopClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = EnterPrivateNetwork(); !why.empty())
      GTEST_SKIP() << "needs a network of its own: " << why;
  }

  void TearDown() override {
    for (const pid_t pid : ProcessesOf(Installed())) ::kill(pid, SIGTERM);
    if (!WaitUntil([&] { return ProcessesOf(Installed()).empty(); })) {
      for (const pid_t pid : ProcessesOf(Installed())) ::kill(pid, SIGKILL);
    }
  }

  // No display: the status bar is the kit without an icon.
  [[nodiscard]] std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"HOME=" + home_.Path(),
                                    "PATH=" + opener_.Environment().Get("PATH").value_or(""), "LANG=C.UTF-8"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  [[nodiscard]] std::string Installed() const { return home_.File(".local/bin/quorel-agent"); }
  [[nodiscard]] std::string Log() const {
    return ReadFile(home_.File(".local/state/quorel/quorel-agent.log"));
  }
  [[nodiscard]] static int Ping() {
    return Fetch("GET", "http://127.0.0.1:" + std::to_string(desktop::kLocalPort) + "/open?ping=1").status;
  }
  [[nodiscard]] std::string PageUrl() const { return opener_.Urls().back(); }

  // The installed copy, started by the test so that its exit status can be read.
  std::unique_ptr<AgentProcess> StartInstalled(const std::vector<std::string>& args,
                                               const std::vector<std::string>& more_env = {}) {
    std::filesystem::create_directories(home_.File(".local/bin"));
    std::filesystem::copy_file(AgentBinary(), Installed(), std::filesystem::copy_options::overwrite_existing);
    auto process = std::make_unique<AgentProcess>(args, Environment(more_env), Installed());
    EXPECT_TRUE(WaitUntil([] { return Ping() == 200; })) << Log();
    return process;
  }

  TempDir home_;
  FakeOpener opener_;
};

TEST_F(DesktopClientTest, ABareStartInstallsAndHandsOverToTheInstalledCopy) {
  AgentProcess start({}, Environment());
  EXPECT_EQ(start.Finish(), 0) << start.Err();
  ASSERT_TRUE(std::filesystem::exists(Installed()));
  EXPECT_TRUE(std::filesystem::exists(home_.File(".local/share/applications/quorel-url-handler.desktop")));

  ASSERT_TRUE(WaitUntil([] { return Ping() == 200; })) << Log();
  // One client (a tool it is starting may show its executable for a moment).
  EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(Installed()).size() == 1; }));
  // Nothing is configured yet, so the installed copy opens its page.
  ASSERT_TRUE(opener_.WaitFor(1)) << Log();
  EXPECT_TRUE(PageUrl().starts_with("http://127.0.0.1:48418/")) << PageUrl();
  const auto page = Fetch("GET", PageUrl());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("服务器地址"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.File(".config/autostart/quorel.desktop")))
      << "the login item waits for a valid configuration";
}

TEST_F(DesktopClientTest, TheRunningClientSavesTakesOverLaterStartsAndEndsOnSigterm) {
  auto client = StartInstalled({"--background"});
  ASSERT_TRUE(opener_.WaitFor(1)) << "nothing configured: the page opens even in the background";
  const std::string page = PageUrl();

  const TempDir server_dir;
  SyncServerProcess server(server_dir.File("server.log"), "127.0.0.1:0", std::string(kToken));
  const std::string form = "server=" + server.Url() + "&token=" + std::string(kToken) +
                           "&name=e2e-desk&priority=5&pollInterval=2&autostart=on";
  const auto saved =
      Fetch("POST", page + "save", {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
  EXPECT_EQ(saved.status, 303) << saved.body;
  EXPECT_NE(saved.Header("Location").find("saved=1"), std::string::npos) << saved.Header("Location");
  EXPECT_NE(ReadFile(home_.File(".config/quorel/config.json")).find(server.Url()), std::string::npos);
  EXPECT_NE(ReadFile(home_.File(".config/autostart/quorel.desktop")).find(Installed()), std::string::npos);
  // Without a display there is no clipboard; the run was started and is retried.
  EXPECT_TRUE(WaitUntil([&] {
    return Log().find("agent stopped: no clipboard available") != std::string::npos;
  })) << Log();

  AgentProcess second({}, Environment());
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_TRUE(second.Err().empty()) << second.Err();
  EXPECT_TRUE(opener_.WaitFor(2)) << "the running client opens its page for the second start";

  AgentProcess linked({"quorel://configure?server=https%3A%2F%2Fhint.example%2F"}, Environment());
  EXPECT_EQ(linked.Finish(), 0);
  EXPECT_TRUE(opener_.WaitFor(3));
  EXPECT_NE(Fetch("GET", page).body.find("value=\"https://hint.example\""), std::string::npos);
  EXPECT_NE(ReadFile(home_.File(".config/quorel/config.json")).find(server.Url()), std::string::npos)
      << "a hint is never saved by itself";

  client->Signal(SIGTERM);
  EXPECT_EQ(client->Finish(), 0) << Log();
  EXPECT_EQ(Ping(), 0);
  EXPECT_FALSE(RawConnection(desktop::kLocalPort).Connected()) << "the port is free again";
}

TEST_F(DesktopClientTest, WithADisplayTheAgentSyncs) {
  const Xvfb xvfb;
  const TempDir server_dir;
  SyncServerProcess server(server_dir.File("server.log"), "127.0.0.1:0", std::string(kToken));
  desktop::Settings settings = desktop::DefaultSettings();
  settings.server = server.Url();
  settings.token = std::string(kToken);
  settings.name = "e2e-desk";
  settings.autostart = false;
  ASSERT_TRUE(desktop::SaveSettings(base::Environment{{"HOME", home_.Path()}}, settings));

  auto client = StartInstalled({"--background"}, {"DISPLAY=" + xvfb.Display()});
  clipboard::X11Clipboard clipboard(clipboard::DefaultToolRunner(), xvfb.Display(), {{"HOME", home_.Path()}});
  ASSERT_TRUE(clipboard.Write(base::Context::Background(), TextContent("copied on the desk")));
  EXPECT_TRUE(WaitUntil([&] { return !server.Versions().empty(); })) << Log() << server.Log();
  EXPECT_FALSE(opener_.WaitFor(1, 300ms)) << "configured and in the background: no page";
  EXPECT_FALSE(std::filesystem::exists(home_.File(".config/autostart/quorel.desktop")));

  client->Signal(SIGTERM);
  EXPECT_EQ(client->Finish(), 0) << Log();
}

}  // namespace
}  // namespace quorel::testing
