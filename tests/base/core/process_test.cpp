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

#include "base/core/environment.h"
#include "base/core/joining_thread.h"
#include "support/signal_texts.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;
using quorel::testing::test_tool;

const std::string kTool = test_tool("tool_process");

ProcessSpec tool(std::vector<std::string> args) {
  ProcessSpec command;
  command.path = kTool;
  command.args = std::move(args);
  return command;
}

std::string pattern(std::size_t size, std::size_t seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + seed) % 256);
  return text;
}

// What tool_process prints for "emit N".
std::string emitted(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % (64 * 1024) % 26);
  return text;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// /dev/fd lists this process's open descriptors on Linux and macOS alike.
std::size_t open_fd_count() {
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
  auto output = run_process(Context::background(), tool([&] {
                              std::vector<std::string> all{"args"};
                              all.insert(all.end(), args.begin(), args.end());
                              return all;
                            }()));
  ASSERT_TRUE(output.has_value()) << output.error().message();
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
    ProcessSpec command = tool({"echo", std::to_string(c.written_first)});
    command.stdin_data = pattern(c.input_size, c.written_first);
    auto output = run_process(Context::background(), command);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    ASSERT_EQ(output->size(), c.written_first + c.input_size);
    EXPECT_TRUE(*output == emitted(c.written_first) + command.stdin_data);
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
  for (const auto& [number, error] : quorel::testing::platform_signal_texts())
    cases.push_back({{"signal", std::to_string(number)}, std::string(error)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto output = run_process(Context::background(), tool(c.args));
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message(), c.error);
    EXPECT_EQ(output.error().is(Error::Kind::exited), c.exited);
    EXPECT_FALSE(output.error().is_cancellation());
  }
}

TEST(ProcessTest, ReportsAToolThatCannotStart) {
  quorel::testing::TempDir dir;
  const std::string not_executable = dir.file("plain");
  std::ofstream(not_executable) << "data";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent/tool", "fork/exec /nonexistent/tool: no such file or directory"},
      {not_executable, "fork/exec " + not_executable + ": permission denied"},
      {dir.path(), "fork/exec " + dir.path() + ": permission denied"},
      {"quorel-no-such-tool", "exec: \"quorel-no-such-tool\": executable file not found in $PATH"},
      // Found in $PATH but not executable: not a candidate.
      {"plain", "exec: \"plain\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProcessSpec command;
    command.path = c.path;
    command.env = {"PATH=" + dir.path()};
    auto output = run_process(Context::background(), command);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message(), c.error);
    auto detached = start_detached(command);
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error().message(), c.error);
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
    auto output = run_process(Context::background(), command);
    EXPECT_EQ(output.has_value(), c.found);
    if (!c.found && !output) {
      EXPECT_EQ(output.error().message(), "exec: \"tool_process\": executable file not found in $PATH");
    }
  }
}

TEST(ProcessTest, KillsAToolThatOutlivesItsTimeLimit) {
  ProcessSpec command = tool({"sleep", "30"});
  command.timeout = 200ms;
  const auto start = Clock::now();
  auto output = run_process(Context::background(), command);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message(), kTool + " did not finish within 200ms");
  EXPECT_FALSE(output.error().is_cancellation());
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 10s);
}

TEST(ProcessTest, ATimeLimitThatIsNotReachedChangesNothing) {
  ProcessSpec command = tool({"emit", "1000"});
  command.timeout = 30s;
  auto output = run_process(Context::background(), command);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(*output, emitted(1000));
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
    ProcessSpec command = tool({"emit", c.printed});
    command.max_output = kLimit;
    const auto start = Clock::now();
    auto output = run_process(Context::background(), command);
    EXPECT_LT(Clock::now() - start, 10s);
    if (c.fits) {
      ASSERT_TRUE(output.has_value()) << output.error().message();
      EXPECT_TRUE(*output == emitted(std::stoul(c.printed)));
      continue;
    }
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message(), kTool + " printed more than 300000 bytes");
    EXPECT_EQ(output.error().kind(), Error::Kind::too_large);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a stopped tool was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, CancellationFromAnotherThreadKillsTheToolAtOnce) {
  quorel::testing::TempDir dir;
  const std::string marker = dir.file("started");
  CancelScope scope(Context::background());
  JoiningThread canceller([&] {
    quorel::testing::wait_until([&] { return std::filesystem::exists(marker); });
    scope.cancel();
  });
  const auto start = Clock::now();
  auto output = run_process(scope.context(), tool({"sleep", "30", marker}));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().is_cancellation());
  EXPECT_LT(elapsed, 10s);
  const pid_t pid = std::stoi(read_whole(marker));
  EXPECT_EQ(::kill(pid, 0), -1) << "the tool was not killed and reaped";
}

TEST(ProcessTest, AnEndedContextStartsNothing) {
  quorel::testing::TempDir dir;
  CancelScope scope(Context::background());
  scope.cancel();
  auto output = run_process(scope.context(), tool({"sleep", "30", dir.file("started")}));
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().is_cancellation());
  EXPECT_FALSE(std::filesystem::exists(dir.file("started")));
}

TEST(ProcessTest, ReturnsWhenTheToolExitsThoughABackgroundChildHoldsItsOutput) {
  const auto start = Clock::now();
  auto output = run_process(Context::background(), tool({"linger"}));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(output.has_value()) << output.error().message();
  ASSERT_FALSE(output->empty());
  EXPECT_EQ(output->back(), '\n');
  const pid_t lingering = std::stoi(*output);
  EXPECT_EQ(::kill(lingering, 0), 0) << "the background child should still be running";
  ::kill(lingering, SIGKILL);
  EXPECT_LT(elapsed, 10s);
}

TEST(ProcessTest, AToolThatIgnoresItsInputIsNotAFailure) {
  DefaultSigpipe sigpipe;
  ProcessSpec command = tool({"close-stdin"});
  command.stdin_data = pattern(8 << 20, 1);
  auto output = run_process(Context::background(), command);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(*output, "closed");
}

TEST(ProcessTest, TheToolStartsWithDefaultSignalHandling) {
  auto output = run_process(Context::background(), tool({"sigpipe"}));
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(*output, "default");
}

TEST(ProcessTest, DiscardsOutputWhenNotCaptured) {
  ProcessSpec command = tool({"emit", std::to_string(1 << 20)});
  command.capture_stdout = false;
  auto output = run_process(Context::background(), command);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(*output, "");
}

TEST(ProcessTest, ExtraEnvironmentEntriesReachTheTool) {
  // HOME stands for any variable the tool inherits from the test program.
  const std::optional<std::string> home = Environment::of_process().get("HOME");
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
    ProcessSpec command = tool(c.query);
    command.env = c.env;
    auto output = run_process(Context::background(), command);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(*output, c.expected);
  }
}

TEST(ProcessTest, LeavesNoDescriptorsAndNoChildrenBehind) {
  (void)run_process(Context::background(), tool({"exit", "0"}));
  const std::size_t before = open_fd_count();
  for (int i = 0; i < 8; ++i) {
    (void)run_process(Context::background(), tool({"emit", "100"}));
    (void)run_process(Context::background(), tool({"exit", "1"}));
    (void)run_process(Context::background(), [] {
      ProcessSpec missing;
      missing.path = "/nonexistent";
      return missing;
    }());
    ProcessSpec slow = tool({"sleep", "30"});
    slow.timeout = 1ms;
    (void)run_process(Context::background(), slow);
  }
  EXPECT_EQ(open_fd_count(), before);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, RunsConcurrentlyFromSeveralThreads) {
  std::vector<Result<std::string>> results(6, fail("not run"));
  {
    std::vector<JoiningThread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] {
        ProcessSpec command = tool({"echo", "0"});
        command.stdin_data = pattern(1 << 20, i);
        results[i] = run_process(Context::background(), command);
      });
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error().message();
    EXPECT_TRUE(*results[i] == pattern(1 << 20, i));
  }
}

TEST(ProcessTest, DetachedToolOutlivesTheCallAndIsNotOurChild) {
  quorel::testing::TempDir dir;
  const std::string marker = dir.file("started");
  ASSERT_TRUE(start_detached(tool({"sleep", "30", marker})).has_value());
  ASSERT_TRUE(quorel::testing::wait_until([&] { return std::filesystem::exists(marker); }));
  const pid_t pid = std::stoi(read_whole(marker));
  EXPECT_EQ(::kill(pid, 0), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "the detached tool must not be our child";
  EXPECT_EQ(::getsid(pid), pid) << "the detached tool leads its own session";
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace quorel::base
