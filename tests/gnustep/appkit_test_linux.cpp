// The product's AppKit code run for real under GNUstep, by appkit_driver, on a private Xvfb. Each
// test gives GNUstep a home and a temporary directory of its own: the names of GNUstep's daemons
// live there (TEMP and TMP name it), so that tests running at once never meet each other's
// pasteboard server. GNUstep catches SIGTERM and starts daemons (gdnc) that outlive their
// client, so every process carrying the test's temporary directory is ended with SIGKILL.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/fs.h"
#include "base/core/process.h"
#include "support/display.h"
#include "support/test_support.h"

namespace quorel::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kScenarioLimit = 60s;
// Where gpbs registers its name once it serves: base64 of "GNUstepGSPasteboardServer".
constexpr std::string_view kPasteboardServerName = "NSMessagePort/names/R05Vc3RlcEdTUGFzdGVib2FyZFNlcnZlcg==";

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(base::ReadFile(path).value_or(""));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Whether process `pid`'s environment holds `entry`.
bool EnvironmentHolds(const std::string& pid, const std::string& entry) {
  const std::string environ = base::ReadFile("/proc/" + pid + "/environ").value_or("");
  std::size_t start = 0;
  for (std::size_t end; (end = environ.find('\0', start)) != std::string::npos; start = end + 1) {
    if (environ.compare(start, end - start, entry) == 0) return true;
  }
  return false;
}

// A GNUstep process of the test, killed with SIGKILL (GNUstep catches SIGTERM) and reaped.
class GnustepProcess {
 public:
  explicit GnustepProcess(const ChildProcess::Options& options) : process_(options) {}
  GnustepProcess(const GnustepProcess&) = delete;
  GnustepProcess& operator=(const GnustepProcess&) = delete;
  ~GnustepProcess() {
    process_.Signal(SIGKILL);
    static_cast<void>(process_.WaitExit(10s));
  }
  [[nodiscard]] std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    return process_.WaitExit(limit);
  }

 private:
  ChildProcess process_;
};

class AppKitTest : public ::testing::Test {
 protected:
  AppKitTest() {
    std::filesystem::create_directories(home_);
    // GNUstep uses its temporary directory as it stands only when nobody else may enter it.
    std::filesystem::create_directories(tmp_);
    ::chmod(tmp_.c_str(), 0700);
  }
  // Ends every process that carries this test's temporary directory: the pasteboard server, and
  // the daemons GNUstep started for the driver.
  ~AppKitTest() override {
    const std::string marker = "TMP=" + tmp_;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (std::all_of(pid.begin(), pid.end(), ::isdigit) && EnvironmentHolds(pid, marker)) {
        ::kill(std::stoi(pid), SIGKILL);
      }
    }
  }

  [[nodiscard]] ChildProcess::Options Options(std::vector<std::string> argv,
                                              std::vector<std::string> env = {}) const {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.env = {
        "DISPLAY=" + xvfb_.Display(),      "HOME=" + home_, "TEMP=" + tmp_, "TMP=" + tmp_, "TMPDIR=" + tmp_,
        "QUOREL_GNUSTEP_REPORT=" + report_};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unset = {"WAYLAND_DISPLAY", "GNUSTEP_USER_ROOT"};
    options.log_path = temp_.File("gnustep.log");
    return options;
  }

  [[nodiscard]] ChildProcess::Options Driver(const std::string& scenario,
                                             std::vector<std::string> env = {}) const {
    env.push_back("QUOREL_GNUSTEP_SCENARIO=" + scenario);
    return Options({TestTool("appkit_driver")}, std::move(env));
  }

  // Runs a scenario to its end and returns its exit status.
  std::optional<int> RunScenario(const std::string& scenario, std::vector<std::string> env = {}) {
    GnustepProcess driver(Driver(scenario, std::move(env)));
    return driver.WaitExit(kScenarioLimit);
  }

  [[nodiscard]] std::vector<std::string> Reported() const { return LinesOf(report_); }
  [[nodiscard]] std::size_t CountReported(std::string_view prefix) const {
    const auto lines = Reported();
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  }
  [[nodiscard]] std::string Log() const { return base::ReadFile(temp_.File("gnustep.log")).value_or(""); }

  // A pasteboard server of this test's own, once it serves.
  std::unique_ptr<GnustepProcess> StartPasteboardServer() {
    auto server = std::make_unique<GnustepProcess>(Options({"gpbs", "--no-fork"}));
    const std::string name = tmp_ + "/" + std::string(kPasteboardServerName);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(name); })) << Log();
    return server;
  }

  TempDir temp_;
  const std::string home_ = temp_.File("home");
  const std::string tmp_ = temp_.File("tmp");
  const std::string report_ = temp_.File("report");
  Xvfb xvfb_;
};

// What the kit set, read back from the stand-in status bar after the loop: the clicks went
// through the menu, on the main thread, to the program's menu loop, and the click on "quit" ended
// the loop from there.
TEST_F(AppKitTest, StatusItemShowsWhatTheKitSetAndClicksReachTheMenuLoop) {
  ASSERT_EQ(RunScenario("menu"), 0) << Log();
  const std::vector<std::string> expected = {
      "ready",
      "clicked toggle",
      "clicked quit",
      "run returned",
      "status items 1, removed 1",
      "accessory yes",
      "title Quorel",
      "tooltip Quorel tooltip",
      "image 16x16 template 0",
      "autoenables no",
      "item idle | the status | disabled | off",
      "separator",
      "item toggle | a mark | enabled | on",
      "item quit | ends the loop | enabled | off",
      "after loop",
  };
  EXPECT_EQ(Reported(), expected) << Log();
}

TEST_F(AppKitTest, LoopEndsAsThePlatformAsks) {
  struct Case {
    const char* scenario;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      // Updates made while another thread quits return, before and after the loop has ended.
      {"concurrent", {"ready", "run returned after at least 200 updates"}},
      // A quit before Run ends the loop as soon as it starts.
      {"quit-first", {"ready", "run returned"}},
      // The system's termination runs the exit handler, and the process ends there; the handler
      // can wait for a task that calls the kit meanwhile.
      {"terminate", {"ready", "task ended", "exit handler"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::filesystem::remove(report_);
    EXPECT_EQ(RunScenario(c.scenario), 0) << Log();
    EXPECT_EQ(Reported(), c.reported) << Log();
  }
}

// The count moves for each GNUstep writer, and for an xclip write when the pasteboard server
// owned the X selection before it (GNUstep learns of X owners only when it loses the selection);
// each move is announced once, with the types the writer declared, the secret marks among them;
// nothing is announced while the pasteboard stands still.
TEST_F(AppKitTest, PasteboardCountAnnouncesEachMoveOnceWithItsTypes) {
  const auto server = StartPasteboardServer();
  GnustepProcess watch(Driver("pasteboard"));
  ASSERT_TRUE(WaitUntil([&] { return CountReported("watching") == 1; })) << Log();

  const auto write = [&](const std::string& types) {
    return RunScenario("write", {"QUOREL_GNUSTEP_TYPES=" + types, "QUOREL_GNUSTEP_TEXT=copied"});
  };
  const auto xclip = [&] {
    base::ProcessSpec command;
    command.path = "xclip";
    command.args = {"-selection", "clipboard", "-i"};
    command.stdin_data = "from xclip";
    command.capture_stdout = false;  // it stays to serve the selection
    command.env = {"DISPLAY=" + xvfb_.Display()};
    return base::RunProcess(base::Context::Background(), command) ? std::optional<int>(0) : std::nullopt;
  };
  struct Step {
    const char* what;
    std::function<std::optional<int>()> copy;
    std::string announced;
  };
  const Step steps[] = {
      {"GNUstep writer", [&] { return write("NSStringPboardType"); }, "changed NSStringPboardType"},
      {"xclip", xclip, "changed NSStringPboardType"},
      {"concealed", [&] { return write("NSStringPboardType,org.nspasteboard.ConcealedType"); },
       "changed NSStringPboardType,org.nspasteboard.ConcealedType (marked secret)"},
      {"transient", [&] { return write("NSStringPboardType,org.nspasteboard.TransientType"); },
       "changed NSStringPboardType,org.nspasteboard.TransientType (marked secret)"},
  };
  std::size_t announced = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.copy(), 0) << Log();
    ASSERT_TRUE(WaitUntil([&] { return CountReported("changed") == announced + 1; })) << Log();
    ++announced;
    EXPECT_EQ(Reported().back(), step.announced);
  }
  EXPECT_FALSE(WaitUntil([&] { return CountReported("changed") > announced; }, 1500ms))
      << "announced without a move";
}

// In a login session without the window server (one over ssh) AppKit still hands out a
// pasteboard, whose count would never move: the session's attributes tell, and the watch polls.
TEST_F(AppKitTest, SessionWithoutWindowServerHasNoPasteboardNotices) {
  const auto server = StartPasteboardServer();
  EXPECT_EQ(RunScenario("pasteboard", {"QUOREL_SHIM_NO_WINDOW_SERVER=1"}), 1) << Log();
  EXPECT_EQ(Reported(), std::vector<std::string>{"no pasteboard"});
  EXPECT_NE(
      Log().find("clipboard change events of the pasteboard unavailable (no pasteboard server): polling "
                 "every 2s"),
      std::string::npos)
      << Log();
}

}  // namespace
}  // namespace quorel::testing
