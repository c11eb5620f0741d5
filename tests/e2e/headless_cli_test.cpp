// Drives the real quorel-agent binary through its headless command line: exit statuses,
// messages, the usage listing, precedence of flags over variables, and the identifier file.
// Each run gets an empty home directory, the suite's own Xvfb as its display (never the
// machine's clipboard) and a server address on a closed loopback port; runs that start the agent
// are stopped with a signal once its start line appears.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/identity.h"
#include "base/core/platform.h"
#include "support/agent_process.h"
#include "support/display.h"
#include "support/test_support.h"

namespace quorel {
namespace {

using testing::AgentProcess;
using testing::LogMessages;
using testing::MatchesDigitPattern;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free number, then closed.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  return ntohs(address.sin_port);
}

class HeadlessCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testing::Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }

  // The environment of a run: PATH, an empty home, the suite's display, with `extra` entries
  // replacing or adding to those.
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    const char* path = getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + home_.Path(),
        "TMPDIR=" + home_.Path(), "XDG_CACHE_HOME=" + home_.Path() + "/cache", "DISPLAY=" + xvfb->Display()};
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& existing) { return existing.starts_with(name); });
      env.push_back(entry);
    }
    return env;
  }
  std::string Server() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string IdentifierFile() const { return home_.Path() + "/.config/quorel/device-id"; }

  // Runs until the agent's start line, stops it with SIGTERM and returns the start line's
  // message ("Quorel agent started: ...").
  std::string StartLine(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    AgentProcess agent(args, env);
    const bool started = agent.WaitForStderr("Connecting to ");
    agent.Signal(SIGTERM);
    const int status = agent.Finish();
    EXPECT_TRUE(started) << agent.Err();
    EXPECT_EQ(status, 0) << agent.Err();
    for (const std::string& message : LogMessages(agent.Err())) {
      if (message.starts_with("Quorel agent started: ")) return message;
    }
    return {};
  }

  static testing::Xvfb* xvfb;
  testing::TempDir home_;
  int port_ = ClosedLoopbackPort();
};

testing::Xvfb* HeadlessCliTest::xvfb = nullptr;

TEST_F(HeadlessCliTest, EndsBeforeTheAgentWithTheRightStatusAndMessage) {
  const std::string refusal =
      "refusing to send the access token over plain http to host \"192.168.1.2\": use https "
      "(http is allowed only for localhost and loopback addresses)";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--headless"}, {}, 1, "--server or QUOREL_SERVER is required"},
      {{"--headless", "--token", "t"}, {}, 1, "--server or QUOREL_SERVER is required"},
      {{"--headless", "--server", "https://s"}, {}, 1, "--token or QUOREL_TOKEN is required"},
      {{}, {"QUOREL_SERVER=https://s", "QUOREL_TOKEN="}, 1, "--token or QUOREL_TOKEN is required"},
      {{"--server=http://192.168.1.2", "--token=t"}, {}, 1, refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env));
    AgentProcess agent(c.args, Environment(c.env));
    EXPECT_EQ(agent.Finish(), c.status);
    EXPECT_EQ(LogMessages(agent.Err()), std::vector<std::string>{c.message});
    EXPECT_EQ(agent.Out(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(home_.Path() + "/.config"));
}

TEST_F(HeadlessCliTest, PrintsTheUsageListingForHelpAndMalformedCommandLines) {
  const std::string usage =
      "Usage of " + testing::AgentBinary() +
      ":\n"
      "  -background\n    \trun in the desktop tray without opening configuration\n"
      "  -configure\n    \topen the desktop configuration\n"
      "  -headless\n    \trun without the desktop tray\n"
      "  -id string\n    \tstable device ID (default \"my id\")\n"
      "  -name string\n    \tdevice display name (default \"Desk\\t1\")\n"
      "  -poll-interval duration\n    \tclipboard fallback polling interval (default 2s)\n"
      "  -priority int\n    \tdevice priority; higher wins (default 12)\n"
      "  -server string\n    \tQuorel server URL (default \"https://s\")\n"
      "  -token string\n    \tshared access token\n";
  const std::vector<std::string> env = {"QUOREL_SERVER=https://s",    "QUOREL_TOKEN=secret-token",
                                        "QUOREL_DEVICE_NAME=Desk\t1", "QUOREL_PRIORITY=12abc",
                                        "QUOREL_POLL_INTERVAL=5",     "QUOREL_DEVICE_ID=my id"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-h"}, 0, usage},
      {{"--help", "-bogus"}, 0, usage},
      {{"-priority=abc"}, 2, "invalid value \"abc\" for flag -priority: parse error\n" + usage},
      {{"--poll-interval", "5"}, 2, "invalid value \"5\" for flag -poll-interval: parse error\n" + usage},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\n" + usage},
      {{"-server"}, 2, "flag needs an argument: -server\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AgentProcess agent(c.args, Environment(env));
    EXPECT_EQ(agent.Finish(), c.status);
    EXPECT_EQ(agent.Err(), c.err);
    EXPECT_EQ(agent.Out(), "");
  }
}

TEST_F(HeadlessCliTest, ResolvesEachValueByPrecedence) {
  const std::string host = base::HostName().value_or("");
  const std::string server = this->Server();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string start;
  };
  const Case cases[] = {
      {{"--headless", "--server", server + "///", "--token", "t", "--id", "i1"},
       {"QUOREL_PRIORITY=12abc"},
       "Quorel agent started: " + host + " (i1), priority=12"},
      {{"-priority=010", "-name=flag name"},
       {"QUOREL_SERVER=" + server, "QUOREL_TOKEN=t", "QUOREL_DEVICE_ID=i2", "QUOREL_DEVICE_NAME=env name",
        "QUOREL_PRIORITY=7"},
       "Quorel agent started: flag name (i2), priority=8"},
      {{"--headless", "--server", server, "--token", "t", "--id", "i3", "extra", "--priority", "5"},
       {"QUOREL_DEVICE_NAME="},
       "Quorel agent started: " + host + " (i3), priority=0"},
      {{"-priority", "-0x10"},
       {"QUOREL_SERVER=" + server, "QUOREL_TOKEN=t", "QUOREL_DEVICE_ID=i4", "QUOREL_DEVICE_NAME=n"},
       "Quorel agent started: n (i4), priority=-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env));
    EXPECT_EQ(StartLine(c.args, Environment(c.env)), c.start);
  }
  EXPECT_FALSE(std::filesystem::exists(IdentifierFile()));
}

TEST_F(HeadlessCliTest, CreatesAndReusesTheIdentifierFile) {
  const std::vector<std::string> args = {"--server", Server(), "--token", "t", "--name", "n", "--id", "  "};
  const std::string first = StartLine(args, Environment());
  std::ifstream in(IdentifierFile());
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string prefix =
      std::string(base::PlatformName()) + "-" + agent::Sanitize(base::HostName().value_or("")) + "-";
  ASSERT_TRUE(stored.starts_with(prefix)) << stored;
  EXPECT_TRUE(MatchesDigitPattern(stored.substr(prefix.size()), "9999999999999999999")) << stored;
  EXPECT_EQ(first, "Quorel agent started: n (" + stored + "), priority=0");
  struct stat info {};
  ASSERT_EQ(stat(IdentifierFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(stat((home_.Path() + "/.config/quorel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  EXPECT_EQ(StartLine(args, Environment({"QUOREL_DEVICE_ID= \t"})), first);

  std::ofstream(IdentifierFile()) << " chosen-by-user \n";
  EXPECT_EQ(StartLine(args, Environment()), "Quorel agent started: n (chosen-by-user), priority=0");
}

TEST_F(HeadlessCliTest, QuorelDirectionSetsTheWayOrEndsWithItsChoices) {
  const std::vector<std::string> args = {"--server", Server(), "--token", "t", "--id", "i"};
  struct Case {
    std::string value;
    int status;
    std::string line;  // the line after "Connecting to", or the only line of a refusal
  };
  const Case cases[] = {
      {"send", 0, "Sending only: items from other devices are not received"},
      {"receive", 0, "Receiving only: this device's clipboard is neither read nor uploaded"},
      {"both", 0, ""},
      {"", 0, ""},
      {"up", 1, "QUOREL_DIRECTION: sync direction must be \"both\", \"send\" or \"receive\", not \"up\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    AgentProcess agent(args, Environment({"QUOREL_DIRECTION=" + c.value}));
    if (c.status == 0) {
      ASSERT_TRUE(agent.WaitForStderr("Connecting to ")) << agent.Err();
      agent.Signal(SIGTERM);
    }
    EXPECT_EQ(agent.Finish(), c.status) << agent.Err();
    const auto messages = LogMessages(agent.Err());
    if (c.status != 0) {
      EXPECT_EQ(messages, std::vector<std::string>{c.line});
      continue;
    }
    const auto connecting = std::ranges::find_if(
        messages, [](const std::string& message) { return message.starts_with("Connecting to "); });
    ASSERT_NE(connecting, messages.end()) << agent.Err();
    const std::string next = connecting + 1 == messages.end() ? "" : *(connecting + 1);
    if (c.line.empty()) {
      EXPECT_FALSE(next.starts_with("Sending only") || next.starts_with("Receiving only")) << next;
    } else {
      EXPECT_EQ(next, c.line);
    }
  }
}

TEST_F(HeadlessCliTest, ReportsAnIdentifierFailureAsFatal) {
  AgentProcess agent({"--server", Server(), "--token", "t"}, Environment({"HOME="}));
  EXPECT_EQ(agent.Finish(), 1);
  const auto messages = LogMessages(agent.Err());
  ASSERT_EQ(messages.size(), 1u) << agent.Err();
  EXPECT_TRUE(messages[0].starts_with("resolve config directory: ")) << messages[0];
}

TEST_F(HeadlessCliTest, StopsCleanlyOnSignalsAndIgnoresASecondOne) {
  for (const int first : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(first);
    AgentProcess agent({"--headless", "--server", Server(), "--token", "secret-token", "--id", "i"},
                       Environment());
    ASSERT_TRUE(agent.WaitForStderr("Connecting to " + Server() + "\n")) << agent.Err();
    agent.Signal(first);
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Finish(), 0) << agent.Err();
    const auto messages = LogMessages(agent.Err());
    EXPECT_NE(std::ranges::find(messages, "Quorel agent stopped"), messages.end()) << agent.Err();
    EXPECT_EQ(agent.Err().find("secret-token"), std::string::npos) << agent.Err();
  }
}

}  // namespace
}  // namespace quorel
