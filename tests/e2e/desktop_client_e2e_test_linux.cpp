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
#include "base/core/tool_runner.h"
#include "clipboard/linux_clipboard.h"
#include "desktop/settings.h"
#include "desktop/site/local_ui.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_opener.h"
#include "support/agent_process.h"
#include "support/display.h"
#include "support/other_user.h"
#include "support/page_client.h"
#include "support/private_network.h"
#include "support/raw_connection.h"
#include "support/test_support.h"
#include "support/two_devices.h"

namespace quorel::testing {
namespace {

using namespace std::chrono_literals;

// The sync server is started with this token and the client is configured with it, so the two must
// agree.
constexpr std::string_view kToken = "desktop-e2e-token";

// The file's content, or nothing when it cannot be read.
std::string ReadFile(const std::string& path) { return base::ReadFile(path).value_or(""); }

// The processes whose executable is `path` (the installed copy, which its installer started
// in a session of its own, so it is not a child of the test).
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> pids;
  // /proc also lists entries that are not processes, and processes can end during the scan.
  // Whatever has no readable exe link is skipped, which includes a process that has ended but has
  // not been reaped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error) continue;
    const std::string target = exe.string();
    // Linux adds " (deleted)" to the link once the file has been removed or replaced, and such a
    // client still has to be found and stopped. The link of /proc/self leads to the test program,
    // so stoi sees only numeric names as long as `path` is not that program.
    if (target == path || target == path + " (deleted)") pids.push_back(std::stoi(entry.path().filename()));
  }
  return pids;
}

class DesktopClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to happen before any client starts. The port is fixed, so on the shared network a test
    // could meet a client that is already running on the machine.
    if (const auto why = EnterPrivateNetwork(); !why.empty())
      GTEST_SKIP() << "needs a network of its own: " << why;
  }

  void TearDown() override {
    // Asks politely first and kills only what is still there after the wait. The end is watched
    // through /proc because a client started by the installer is not a child that could be waited
    // for. This runs after a skipped SetUp too, and then finds nothing.
    for (const pid_t pid : ProcessesOf(Installed())) ::kill(pid, SIGTERM);
    if (!WaitUntil([&] { return ProcessesOf(Installed()).empty(); })) {
      for (const pid_t pid : ProcessesOf(Installed())) ::kill(pid, SIGKILL);
    }
  }

  // No display: the status bar is the kit without an icon.
  [[nodiscard]] std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const {
    // PATH comes from the fake opener, so that when the client opens a page the address is
    // recorded in Urls() and no real browser starts.
    std::vector<std::string> env = {"HOME=" + home_.Path(),
                                    "PATH=" + opener_.Environment().Get("PATH").value_or(""), "LANG=C.UTF-8"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  [[nodiscard]] std::string Installed() const { return home_.File(".local/bin/quorel-agent"); }
  [[nodiscard]] std::string Log() const {
    return ReadFile(home_.File(".local/state/quorel/quorel-agent.log"));
  }
  // The status is 200 when this user's client answers and 0 when nobody does. The request goes to
  // the fixed port, so it does not find a client that had to move to another one.
  [[nodiscard]] static int Ping() {
    return Fetch("GET", "http://127.0.0.1:" + std::to_string(desktop::kLocalPort) + "/open?ping=1").status;
  }
  // The newest address opened. Call it only after WaitFor has succeeded, since back() needs at
  // least one entry.
  [[nodiscard]] std::string PageUrl() const { return opener_.Urls().back(); }

  // The installed copy, started by the test so that its exit status can be read.
  std::unique_ptr<AgentProcess> StartInstalled(const std::vector<std::string>& args,
                                               const std::vector<std::string>& more_env = {}) {
    // With the binary already in its installed place, the process started here stays the client
    // instead of installing a copy and handing over to it.
    std::filesystem::create_directories(home_.File(".local/bin"));
    std::filesystem::copy_file(AgentBinary(), Installed(), std::filesystem::copy_options::overwrite_existing);
    auto process = std::make_unique<AgentProcess>(args, Environment(more_env), Installed());
    // Callers may send requests as soon as this returns. A client that does not answer is recorded
    // as a failure, but the process is still returned, because ASSERT cannot be used in a function
    // with a result.
    EXPECT_TRUE(WaitUntil([] { return Ping() == 200; })) << Log();
    return process;
  }

  TempDir home_;
  FakeOpener opener_;
};

TEST_F(DesktopClientTest, ABareStartInstallsAndHandsOverToTheInstalledCopy) {
  AgentProcess start({}, Environment());
  // The first process must end by itself with 0; the client that answers the pings below is the
  // installed copy.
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
  // Kept because the address stays valid while this client runs: the save and the later look at
  // the hint both use it.
  const std::string page = PageUrl();

  const TempDir server_dir;
  SyncServerProcess server(server_dir.File("server.log"), "127.0.0.1:0", std::string(kToken));
  // The address goes in unescaped, which form decoding allows for its colons and slashes.
  const std::string form = "server=" + server.Url() + "&token=" + std::string(kToken) +
                           "&name=e2e-desk&priority=5&pollInterval=2&autostart=on";
  const auto saved =
      Fetch("POST", page + "save", {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
  // Fetch does not follow the redirect, so the 303 and its Location can be checked directly.
  EXPECT_EQ(saved.status, 303) << saved.body;
  EXPECT_NE(saved.Header("Location").find("saved=1"), std::string::npos) << saved.Header("Location");
  EXPECT_NE(ReadFile(home_.File(".config/quorel/config.json")).find(server.Url()), std::string::npos);
  // The login item appears only now that a valid configuration exists, and it has to start the
  // installed copy, not the binary under test.
  EXPECT_NE(ReadFile(home_.File(".config/autostart/quorel.desktop")).find(Installed()), std::string::npos);
  // Without a display there is no clipboard; the run was started and is retried.
  EXPECT_TRUE(WaitUntil([&] {
    return Log().find("agent stopped: no clipboard available") != std::string::npos;
  })) << Log();

  AgentProcess second({}, Environment());
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_TRUE(second.Err().empty()) << second.Err();
  // WaitFor counts every opening since the test began: 1 was the first start, 2 is this one and 3
  // will be the link below.
  EXPECT_TRUE(opener_.WaitFor(2)) << "the running client opens its page for the second start";

  AgentProcess linked({"quorel://configure?server=https%3A%2F%2Fhint.example%2F"}, Environment());
  EXPECT_EQ(linked.Finish(), 0);
  EXPECT_TRUE(opener_.WaitFor(3));
  EXPECT_NE(Fetch("GET", page).body.find("value=\"https://hint.example\""), std::string::npos);
  EXPECT_NE(ReadFile(home_.File(".config/quorel/config.json")).find(server.Url()), std::string::npos)
      << "a hint is never saved by itself";

  client->Signal(SIGTERM);
  // Waiting for the exit first makes the next two checks meaningful: before it the port could
  // still be open.
  EXPECT_EQ(client->Finish(), 0) << Log();
  EXPECT_EQ(Ping(), 0);
  EXPECT_FALSE(RawConnection(desktop::kLocalPort).Connected()) << "the port is free again";
}

// One request made by the other account with curl: its status, or 0 when none came.
int FetchAsOtherUser(const std::string& method, const std::string& url, const std::string& form = {}) {
  // The body is thrown away, so the output holds nothing but the status. Without a connection curl
  // prints 000, which atoi turns into 0.
  std::vector<std::string> curl = {"/usr/bin/curl", "-s", "-o",   "/dev/null", "-w",
                                   "%{http_code}",  "-X", method, url};
  if (!form.empty()) {
    curl.insert(curl.end(), {"-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", form});
  }
  // A separate process is needed because the client judges a request by the account that sends it:
  // the same address gives 200 to one user and 403 to the other. The environment is empty, hence
  // the full path to curl.
  AgentProcess request(AsOtherUser(curl), {}, SetprivProgram());
  request.Finish();
  return std::atoi(request.Out().c_str());
}

TEST_F(DesktopClientTest, AnotherUserIsRefusedAndRunsAClientOfItsOwnBeside) {
  if (const auto why = CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  auto client = StartInstalled({"--background"});
  ASSERT_TRUE(opener_.WaitFor(1));
  const std::string page = PageUrl();
  const std::string site = "http://127.0.0.1:" + std::to_string(desktop::kLocalPort);

  // The other account knows the page address (it may have read it from a command line) and
  // still gets nowhere.
  const std::string form = "server=https%3A%2F%2Fother.example&token=t&name=other&priority=5&pollInterval=2";
  // The list covers each use of /open and ends with the real page address, so knowing that address
  // must not help either.
  for (const std::string& url : {site + "/open", site + "/open?ping=1", site + "/open?background=1",
                                 site + "/open?ping=1&server=https%3A%2F%2Fother.example", page}) {
    EXPECT_EQ(FetchAsOtherUser("GET", url), 403) << url;
  }
  EXPECT_EQ(FetchAsOtherUser("POST", page + "save", form), 403);
  // The wait has to run out for the test to pass, so it is kept to 300ms.
  EXPECT_FALSE(opener_.WaitFor(2, 300ms)) << "no refused request opened the owner's page";
  EXPECT_FALSE(std::filesystem::exists(home_.File(".config/quorel/config.json")));
  EXPECT_EQ(Fetch("GET", page).body.find("other.example"), std::string::npos);
  // Shows that the refusals above left the client working for its own user.
  EXPECT_EQ(Ping(), 200) << "the owner is served as before";

  // The other account's own client, installed in its own home.
  const TempDir other_home;
  // A second opener keeps the two accounts' pages apart, so each can be counted by itself.
  const FakeOpener other_opener;
  const std::string other_installed = other_home.File(".local/bin/quorel-agent");
  std::filesystem::create_directories(other_home.File(".local/bin"));
  std::filesystem::copy_file(AgentBinary(), other_installed);
  // Comes after the copy, which the test's own account makes; the other account then has to write
  // its configuration and log below this directory.
  GiveToOtherUser(other_home.Path());
  GiveToOtherUser(other_opener.Directory());
  const std::vector<std::string> other_env = {"HOME=" + other_home.Path(),
                                              "PATH=" + other_opener.Environment().Get("PATH").value_or(""),
                                              "LANG=C.UTF-8"};
  // Reads the file anew on each call, so failure messages show the log as it is at that moment.
  const auto other_log = [&] { return ReadFile(other_home.File(".local/state/quorel/quorel-agent.log")); };
  AgentProcess other(AsOtherUser({other_installed, "--background"}), other_env, SetprivProgram());
  ASSERT_TRUE(other_opener.WaitFor(1)) << other_log();
  const std::string other_page = other_opener.Urls().back();
  // The record is the port followed by a newline, which is why the last character is dropped
  // wherever it is used below.
  const std::string other_port = ReadFile(other_home.File(".config/quorel/site-port"));
  ASSERT_FALSE(other_port.empty());
  EXPECT_EQ(other_page.substr(0, other_page.find('/', 17)),
            "http://127.0.0.1:" + other_port.substr(0, other_port.size() - 1));
  // Exactly owner read and write: the check fails if any other permission is set.
  EXPECT_EQ(std::filesystem::status(other_home.File(".config/quorel/site-port")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(other_log().find(
                "port 48418 belongs to another user's client; this client's configuration page is on port " +
                other_port.substr(0, other_port.size() - 1)),
            std::string::npos)
      << other_log();

  // Its page is its own: the owner is refused there, its user saves its own settings.
  EXPECT_EQ(Fetch("GET", other_page).status, 403);
  EXPECT_EQ(FetchAsOtherUser("GET", other_page), 200);
  // The same form that was refused with 403 on the owner's page is accepted here, so only the
  // account makes the difference.
  EXPECT_EQ(FetchAsOtherUser("POST", other_page + "save", form), 303);
  EXPECT_NE(ReadFile(other_home.File(".config/quorel/config.json")).find("https://other.example"),
            std::string::npos);
  // The save must not have reached the owner's home, which is still without a configuration.
  EXPECT_FALSE(std::filesystem::exists(home_.File(".config/quorel/config.json")));

  // A later start of the other account finds its client through the record and hands over.
  AgentProcess again(AsOtherUser({other_installed}), other_env, SetprivProgram());
  EXPECT_EQ(again.Finish(), 0) << again.Err();
  EXPECT_TRUE(other_opener.WaitFor(2)) << other_log();
  // The same address again means that the running client opened its page; a second client on a
  // port of its own would have shown another.
  EXPECT_EQ(other_opener.Urls().back(), other_page);
  EXPECT_EQ(opener_.Urls().size(), 1u);

  // TearDown looks only for the copy installed in home_, so this client has to be ended here.
  other.Signal(SIGKILL);
  client->Signal(SIGTERM);
  EXPECT_EQ(client->Finish(), 0) << Log();
}

// A server of the other account on the client's port that answers 200 to anything, as a
// squatter would; it prints what each connection sent, one Python bytes literal a line.
constexpr std::string_view kSquatter = R"(import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 48418))
server.listen(16)
print("listening", file=sys.stderr, flush=True)
while True:
    connection, _ = server.accept()
    connection.settimeout(2)
    try:
        received = connection.recv(65536)
    except OSError:
        received = b"<timed out>"
    print(repr(received), flush=True)
    try:
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    except OSError:
        pass
    connection.close()
)";

TEST_F(DesktopClientTest, AnotherAccountOnThePortIsNotTakenForTheRunningClient) {
  if (const auto why = CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  AgentProcess squatter(AsOtherUser({"/usr/bin/python3", "-c", std::string(kSquatter)}), {},
                        SetprivProgram());
  // The client may start only once the port is taken, or it could bind the port itself and the
  // test would prove nothing. The word arrives on stderr, which leaves stdout to what the
  // connections sent.
  ASSERT_TRUE(squatter.WaitForStderr("listening")) << squatter.Err();

  // StartInstalled is not used here: its Ping would be answered by the squatter, and that GET
  // would then show up in the output checked at the end.
  std::filesystem::create_directories(home_.File(".local/bin"));
  std::filesystem::copy_file(AgentBinary(), Installed());
  AgentProcess client({"quorel://configure?server=https%3A%2F%2Fhint.example%2F"}, Environment(),
                      Installed());
  const std::string record = home_.File(".config/quorel/site-port");
  // The record is the first sign that the client is serving on another port; the test cannot know
  // that port in advance.
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(record).empty(); }))
      << "the client ended instead of serving beside the squatter:\n"
      << Log() << client.Err();
  const std::string port = ReadFile(record).substr(0, ReadFile(record).size() - 1);
  ASSERT_TRUE(opener_.WaitFor(1)) << Log();
  EXPECT_TRUE(PageUrl().starts_with("http://127.0.0.1:" + port + "/")) << PageUrl();
  EXPECT_NE(Fetch("GET", PageUrl()).body.find("value=\"https://hint.example\""), std::string::npos)
      << "the hint stays with this user's own client";
  // Asked on the port from the record, because the fixed port would reach the squatter.
  EXPECT_EQ(Fetch("GET", "http://127.0.0.1:" + port + "/open?ping=1").status, 200);
  EXPECT_NE(Log().find("port 48418 belongs to another user's client; this client's configuration page is on "
                       "port " +
                       port),
            std::string::npos)
      << Log();

  // A later start of the user finds its client through the record, never through the squatter.
  AgentProcess again({"quorel://configure?server=https%3A%2F%2Fagain.example"}, Environment(), Installed());
  EXPECT_EQ(again.Finish(), 0) << again.Err();
  // The second opening comes from the client already running, since the later start has ended with
  // 0.
  EXPECT_TRUE(opener_.WaitFor(2)) << Log();

  squatter.Signal(SIGKILL);
  // Only after the process has ended is its output complete. It flushes each line, so the kill
  // loses nothing already printed, and its exit status does not matter.
  squatter.Finish();
  EXPECT_EQ(squatter.Out().find("hint.example"), std::string::npos) << squatter.Out();
  EXPECT_EQ(squatter.Out().find("again.example"), std::string::npos) << squatter.Out();
  // A bare connection is allowed: it prints b'' and passes. A request would appear as text
  // beginning with GET, whatever address it carried.
  EXPECT_EQ(squatter.Out().find("GET"), std::string::npos) << "nothing at all was sent to it:\n"
                                                           << squatter.Out();
  client.Signal(SIGTERM);
  EXPECT_EQ(client.Finish(), 0) << Log();
}

TEST_F(DesktopClientTest, WithADisplayTheAgentSyncs) {
  // The display, bus and server are declared before the client, so they are destroyed after it and
  // it does not lose them while running.
  const Xvfb xvfb;
  // A desktop session has a session bus; the status bar registers its item there.
  const SessionBus bus;
  const TempDir server_dir;
  SyncServerProcess server(server_dir.File("server.log"), "127.0.0.1:0", std::string(kToken));
  desktop::Settings settings = desktop::DefaultSettings();
  settings.server = server.Url();
  settings.token = std::string(kToken);
  settings.name = "e2e-desk";
  settings.autostart = false;
  // Saved before the client starts, so that it finds a valid configuration and has no reason to
  // open its page.
  ASSERT_TRUE(desktop::SaveSettings(base::Environment{{"HOME", home_.Path()}}, settings));

  // NO_AT_BRIDGE=1 keeps GTK from connecting to the accessibility bus, which this bare session
  // does not need.
  auto client = StartInstalled(
      {"--background"},
      {"DISPLAY=" + xvfb.Display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "NO_AT_BRIDGE=1"});
  // This clipboard belongs to the test and shares only the display with the client, so writing to
  // it acts like a user copying in another program.
  clipboard::X11Clipboard clipboard(base::DefaultToolRunner(), xvfb.Display(), {{"HOME", home_.Path()}});
  ASSERT_TRUE(clipboard.Write(base::Context::Background(), TextContent("copied on the desk")));
  // A version on the server proves the whole way: the client noticed the copy on the display,
  // accepted its saved settings and uploaded with the right token.
  EXPECT_TRUE(WaitUntil([&] { return !server.Versions().empty(); })) << Log() << server.Log();
  EXPECT_FALSE(opener_.WaitFor(1, 300ms)) << "configured and in the background: no page";
  // The saved settings have autostart off, so a valid configuration alone must not create the
  // login item.
  EXPECT_FALSE(std::filesystem::exists(home_.File(".config/autostart/quorel.desktop")));

  client->Signal(SIGTERM);
  EXPECT_EQ(client->Finish(), 0) << Log();
}

}  // namespace
}  // namespace quorel::testing
