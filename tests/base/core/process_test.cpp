#include "base/core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/core/await_readable.h"
#include "base/core/environment.h"
#include "base/core/joining_thread.h"
#include "base/core/quote.h"
#include "support/signal_texts.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;
using quorel::testing::TestTool;

const std::string kTool = TestTool("tool_process");

ProcessSpec Tool(std::vector<std::string> args) {
  ProcessSpec command;
  command.path = kTool;
  command.args = std::move(args);
  return command;
}

std::string Pattern(std::size_t size, std::size_t seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + seed) % 256);
  return text;
}

// What tool_process prints for "emit N".
std::string Emitted(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % (64 * 1024) % 26);
  return text;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// /dev/fd lists this process's open descriptors on Linux and macOS alike.
std::size_t OpenFdCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/dev/fd"), std::filesystem::directory_iterator()));
}

// Restores the default SIGPIPE action (the test program ignores it) so that a stray SIGPIPE
// would end the test program instead of passing unnoticed.
class DefaultSigpipe {
 public:
  DefaultSigpipe() { previous_ = std::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

TEST(ProcessTest, PassesArgumentsExactlyWithoutAShell) {
  const std::vector<std::string> args = {"a b",         "",           "\"quoted\"", "'single'", "$HOME", "*",
                                         "back\\slash", "line\nfeed", ";",          "|",        "-x"};
  auto output = RunProcess(Context::Background(), Tool([&] {
                             std::vector<std::string> all{"args"};
                             all.insert(all.end(), args.begin(), args.end());
                             return all;
                           }()));
  ASSERT_TRUE(output.has_value()) << output.error().Message();
  std::string expected;
  for (const std::string& arg : args) expected += arg + '\0';
  EXPECT_EQ(*output, expected);
}

TEST(ProcessTest, FeedsStandardInputWhileTheToolWritesAlot) {
  struct Case {
    std::size_t written_first;
    std::size_t input_size;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{100, 0}, Case{4 << 20, 6 << 20}, Case{0, 5 << 20}}) {
    SCOPED_TRACE(::testing::Message() << "written first " << c.written_first << ", input " << c.input_size);
    ProcessSpec command = Tool({"echo", std::to_string(c.written_first)});
    command.stdin_data = Pattern(c.input_size, c.written_first);
    auto output = RunProcess(Context::Background(), command);
    ASSERT_TRUE(output.has_value()) << output.error().Message();
    ASSERT_EQ(output->size(), c.written_first + c.input_size);
    EXPECT_TRUE(*output == Emitted(c.written_first) + command.stdin_data);
  }
}

TEST(ProcessTest, ReportsHowAFailedToolEnded) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool exited = false;  // callers tell a tool's own failure from every other by this kind
  };
  std::vector<Case> cases = {
      {{"exit", "1"}, "exit status 1", true},
      {{"exit", "3"}, "exit status 3", true},
      {{"exit", "255"}, "exit status 255", true},
      {{"signal", std::to_string(SIGKILL)}, "signal: killed"},
      {{"signal", std::to_string(SIGTERM)}, "signal: terminated"},
      {{"signal", std::to_string(SIGINT)}, "signal: interrupt"},
      {{"signal", std::to_string(SIGHUP)}, "signal: hangup"},
      {{"signal", std::to_string(SIGSEGV)}, "signal: segmentation fault"},
  };
  for (const auto& [number, error] : quorel::testing::PlatformSignalTexts())
    cases.push_back({{"signal", std::to_string(number)}, std::string(error)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto output = RunProcess(Context::Background(), Tool(c.args));
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().Message(), c.error);
    EXPECT_EQ(output.error().Is(Error::Kind::kExited), c.exited);
    EXPECT_FALSE(output.error().IsCancellation());
  }
}

// The log says why a tool failed in its own words, which never reach the process's standard
// error; a tool that succeeds keeps its complaints to itself, and a chatty one never blocks.
TEST(ProcessTest, AFailedToolsStandardErrorEndsItsError) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string error;  // empty: the run succeeds with "done"
  };
  const std::string cut = std::string(kLogTextLimit, 'x') + "... (cut)";
  const Case cases[] = {
      {"one line",
       {"complain", "1", "  Error: Can't open display: :0\n"},
       "exit status 1: Error: Can't open display: :0"},
      {"controls escaped", {"complain", "4", "bad\x1b[31m\nred\n"}, "exit status 4: bad\\x1b[31m\\nred"},
      {"only white space", {"complain", "1", " \n\t"}, "exit status 1"},
      {"more than a pipe holds", {"complain", "2", "x", "300000"}, "exit status 2: " + cut},
      {"success", {"complain", "0", "warning: ignored\n"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto output = RunProcess(Context::Background(), Tool(c.args));
    if (c.error.empty()) {
      ASSERT_TRUE(output) << output.error().Message();
      EXPECT_EQ(*output, "done");
      continue;
    }
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().Message(), c.error);
    EXPECT_TRUE(output.error().Is(Error::Kind::kExited));
  }
}

TEST(ProcessTest, ReportsAToolThatCannotStart) {
  quorel::testing::TempDir dir;
  const std::string not_executable = dir.File("plain");
  std::ofstream(not_executable) << "data";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent/tool", "fork/exec /nonexistent/tool: no such file or directory"},
      {not_executable, "fork/exec " + not_executable + ": permission denied"},
      {dir.Path(), "fork/exec " + dir.Path() + ": permission denied"},
      {"quorel-no-such-tool", "exec: \"quorel-no-such-tool\": executable file not found in $PATH"},
      // Found in $PATH but not executable: not a candidate.
      {"plain", "exec: \"plain\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProcessSpec command;
    command.path = c.path;
    command.env = {"PATH=" + dir.Path()};
    auto output = RunProcess(Context::Background(), command);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().Message(), c.error);
    auto detached = StartDetached(command);
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error().Message(), c.error);
  }
}

TEST(ProcessTest, LooksUpBareNamesInTheChildsAbsolutePathEntriesOnly) {
  const std::string tools_dir = std::filesystem::path(kTool).parent_path().string();
  // The same directory named relative to the working directory must not be searched.
  const std::string relative = std::filesystem::relative(tools_dir).string();
  ASSERT_FALSE(relative.empty());
  ASSERT_NE(relative.front(), '/');
  struct Case {
    std::vector<std::string> env;
    bool found;
  };
  const Case cases[] = {
      {{"PATH=/nonexistent:" + tools_dir}, true},
      {{"PATH=/nonexistent", "PATH=" + tools_dir}, true},
      {{"PATH=" + tools_dir, "PATH=/nonexistent"}, false},
      {{"PATH=.::" + relative}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    ProcessSpec command;
    command.path = "tool_process";
    command.args = {"exit", "0"};
    command.env = c.env;
    auto output = RunProcess(Context::Background(), command);
    EXPECT_EQ(output.has_value(), c.found);
    if (!c.found && !output) {
      EXPECT_EQ(output.error().Message(), "exec: \"tool_process\": executable file not found in $PATH");
    }
  }
}

TEST(ProcessTest, KillsAToolThatOutlivesItsTimeLimit) {
  ProcessSpec command = Tool({"sleep", "30"});
  command.timeout = 200ms;
  const auto start = Clock::now();
  auto output = RunProcess(Context::Background(), command);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().Message(), kTool + " did not finish within 200ms");
  EXPECT_FALSE(output.error().IsCancellation());
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 10s);
}

TEST(ProcessTest, ATimeLimitThatIsNotReachedChangesNothing) {
  ProcessSpec command = Tool({"emit", "1000"});
  command.timeout = 30s;
  auto output = RunProcess(Context::Background(), command);
  ASSERT_TRUE(output.has_value()) << output.error().Message();
  EXPECT_EQ(*output, Emitted(1000));
}

TEST(ProcessTest, OutputLimitStopsTheToolOneBytePastIt) {
  constexpr std::size_t kLimit = 300'000;
  struct Case {
    std::string printed;  // bytes the tool prints and then exits, or runs on printing
    bool fits;
  };
  const Case cases[] = {
      {"0", true},
      {std::to_string(kLimit), true},
      {std::to_string(kLimit + 1), false},
      {std::to_string(5 * kLimit), false},
      // Would take hours to print whole: it must be stopped, not waited for.
      {"1000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    ProcessSpec command = Tool({"emit", c.printed});
    command.max_output = kLimit;
    const auto start = Clock::now();
    auto output = RunProcess(Context::Background(), command);
    EXPECT_LT(Clock::now() - start, 10s);
    ASSERT_TRUE(output.has_value()) << output.error().Message();
    // Output past the limit is cut one byte after it, which tells it from output at the limit.
    const std::size_t kept = c.fits ? std::stoul(c.printed) : kLimit + 1;
    EXPECT_EQ(output->size(), kept);
    EXPECT_TRUE(*output == Emitted(kept));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a stopped tool was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, CancellationFromAnotherThreadKillsTheToolAtOnce) {
  quorel::testing::TempDir dir;
  const std::string marker = dir.File("started");
  CancelScope scope(Context::Background());
  JoiningThread canceller([&] {
    quorel::testing::WaitUntil([&] { return std::filesystem::exists(marker); });
    scope.Cancel();
  });
  const auto start = Clock::now();
  auto output = RunProcess(scope.GetContext(), Tool({"sleep", "30", marker}));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().IsCancellation());
  EXPECT_LT(elapsed, 10s);
  const pid_t pid = std::stoi(ReadWhole(marker));
  EXPECT_EQ(::kill(pid, 0), -1) << "the tool was not killed and reaped";
}

TEST(ProcessTest, AnEndedContextStartsNothing) {
  quorel::testing::TempDir dir;
  CancelScope scope(Context::Background());
  scope.Cancel();
  auto output = RunProcess(scope.GetContext(), Tool({"sleep", "30", dir.File("started")}));
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().IsCancellation());
  EXPECT_FALSE(std::filesystem::exists(dir.File("started")));
}

TEST(ProcessTest, ReturnsWhenTheToolExitsThoughABackgroundChildHoldsItsOutput) {
  const auto start = Clock::now();
  auto output = RunProcess(Context::Background(), Tool({"linger"}));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(output.has_value()) << output.error().Message();
  ASSERT_FALSE(output->empty());
  EXPECT_EQ(output->back(), '\n');
  const pid_t lingering = std::stoi(*output);
  EXPECT_EQ(::kill(lingering, 0), 0) << "the background child should still be running";
  ::kill(lingering, SIGKILL);
  EXPECT_LT(elapsed, 10s);
}

TEST(ProcessTest, AToolThatIgnoresItsInputIsNotAFailure) {
  DefaultSigpipe sigpipe;
  ProcessSpec command = Tool({"close-stdin"});
  command.stdin_data = Pattern(8 << 20, 1);
  auto output = RunProcess(Context::Background(), command);
  ASSERT_TRUE(output.has_value()) << output.error().Message();
  EXPECT_EQ(*output, "closed");
}

TEST(ProcessTest, TheToolStartsWithDefaultSignalHandling) {
  auto output = RunProcess(Context::Background(), Tool({"sigpipe"}));
  ASSERT_TRUE(output.has_value()) << output.error().Message();
  EXPECT_EQ(*output, "default");
}

TEST(ProcessTest, DiscardsOutputWhenNotCaptured) {
  ProcessSpec command = Tool({"emit", std::to_string(1 << 20)});
  command.capture_stdout = false;
  auto output = RunProcess(Context::Background(), command);
  ASSERT_TRUE(output.has_value()) << output.error().Message();
  EXPECT_EQ(*output, "");
}

TEST(ProcessTest, ExtraEnvironmentEntriesReachTheTool) {
  // HOME stands for any variable the tool inherits from the test program.
  const std::optional<std::string> home = Environment::OfProcess().Get("HOME");
  ASSERT_TRUE(home.has_value());
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> query;  // the tool's command
    std::string expected;
  };
  const Case cases[] = {
      {{}, {"env", "HOME"}, *home},
      {{"HOME=replaced"}, {"env", "HOME"}, "replaced"},
      {{"QUOREL_PROCESS_EXTRA=a=b c"}, {"env", "QUOREL_PROCESS_EXTRA"}, "a=b c"},
      {{"QUOREL_PROCESS_EXTRA=a=b c"}, {"env", "HOME"}, *home},
      // A later entry replaces an earlier one of the same name, which the child never sees.
      {{"QUOREL_PROCESS_EXTRA=first", "QUOREL_PROCESS_EXTRA=second"},
       {"env", "QUOREL_PROCESS_EXTRA"},
       "second"},
      {{"QUOREL_PROCESS_EXTRA=first", "QUOREL_PROCESS_EXTRA=second"},
       {"env-count", "QUOREL_PROCESS_EXTRA"},
       "1"},
      {{"HOME=first", "HOME=second"}, {"env", "HOME"}, "second"},
      {{"HOME=first", "HOME=second"}, {"env-count", "HOME"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.query) + " " + ::testing::PrintToString(c.env));
    ProcessSpec command = Tool(c.query);
    command.env = c.env;
    auto output = RunProcess(Context::Background(), command);
    ASSERT_TRUE(output.has_value()) << output.error().Message();
    EXPECT_EQ(*output, c.expected);
  }
}

TEST(ProcessTest, LeavesNoDescriptorsAndNoChildrenBehind) {
  (void)RunProcess(Context::Background(), Tool({"exit", "0"}));
  const std::size_t before = OpenFdCount();
  for (int i = 0; i < 8; ++i) {
    (void)RunProcess(Context::Background(), Tool({"emit", "100"}));
    (void)RunProcess(Context::Background(), Tool({"exit", "1"}));
    (void)RunProcess(Context::Background(), [] {
      ProcessSpec missing;
      missing.path = "/nonexistent";
      return missing;
    }());
    ProcessSpec slow = Tool({"sleep", "30"});
    slow.timeout = 1ms;
    (void)RunProcess(Context::Background(), slow);
  }
  EXPECT_EQ(OpenFdCount(), before);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, RunsConcurrentlyFromSeveralThreads) {
  std::vector<Result<std::string>> results(6, Fail("not run"));
  {
    std::vector<JoiningThread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] {
        ProcessSpec command = Tool({"echo", "0"});
        command.stdin_data = Pattern(1 << 20, i);
        results[i] = RunProcess(Context::Background(), command);
      });
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error().Message();
    EXPECT_TRUE(*results[i] == Pattern(1 << 20, i));
  }
}

TEST(ProcessTest, DetachedToolIsSpawnedInASessionOfItsOwnAndReapedAfterItEnds) {
  quorel::testing::TempDir dir;
  const std::string marker = dir.File("started");
  ASSERT_TRUE(StartDetached(Tool({"sleep", "30", marker})).has_value());
  ASSERT_TRUE(quorel::testing::WaitUntil([&] { return std::filesystem::exists(marker); }));
  const pid_t pid = std::stoi(ReadWhole(marker));
  EXPECT_EQ(::getsid(pid), pid) << "the detached tool leads its own session";
  // Spawned by this process itself: no forked copy of it ran in between.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the running tool is this process's child";

  ::kill(pid, SIGKILL);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);
  ASSERT_TRUE(StartDetached(Tool({"exit", "0"})).has_value());
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the next detached start reaped the ended tool";
}

}  // namespace
}  // namespace quorel::base

namespace quorel::base {
namespace {

// Reads a background child's output until end of file.
std::string ReadToEnd(const BackgroundProcess& child) {
  std::string output;
  for (;;) {
    const auto ready = AwaitReadable(Context::Background(), child.Output(), Clock::now() + 10s);
    if (!ready || *ready != Readiness::kReadable) return output + "<no end>";
    char buffer[256];
    const ssize_t got = ::read(child.Output(), buffer, sizeof buffer);
    if (got == 0) return output;
    if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(BackgroundProcessTest, OutputEndsWhenTheChildDoesAndStopReapsIt) {
  const std::size_t fds = OpenFdCount();
  auto child = BackgroundProcess::Start(Tool({"echo", "5"}));
  ASSERT_TRUE(child) << child.error().Message();
  // Its standard input is at end of file, so it ends after the pattern.
  EXPECT_EQ(ReadToEnd(*child), Emitted(5));
  EXPECT_TRUE(child->Running());
  child->Stop();
  EXPECT_FALSE(child->Running());
  EXPECT_EQ(child->Output(), -1);
  EXPECT_EQ(OpenFdCount(), fds);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(BackgroundProcessTest, DestructionKillsARunningChild) {
  quorel::testing::TempDir dir;
  const std::string marker = dir.File("started");
  {
    auto child = BackgroundProcess::Start(Tool({"sleep", "30", marker}));
    ASSERT_TRUE(child) << child.error().Message();
    BackgroundProcess moved = std::move(*child);
    EXPECT_FALSE(child->Running());
    ASSERT_TRUE(quorel::testing::WaitUntil([&] { return !ReadWhole(marker).empty(); }));
  }
  const pid_t pid = std::stoi(ReadWhole(marker));
  EXPECT_EQ(::kill(pid, 0), -1) << "the child was not killed and reaped";
}

TEST(BackgroundProcessTest, ReportsAToolThatCannotStart) {
  ProcessSpec missing;
  missing.path = "quorel-no-such-tool";
  const auto child = BackgroundProcess::Start(missing);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().Message(), "exec: \"quorel-no-such-tool\": executable file not found in $PATH");
}

}  // namespace
}  // namespace quorel::base
