/*
 * Checks where a desktop process's log lines end up and how the log file is kept near a size
 * limit. The fixture's tests fork a child through RunChild, because the call under test redirects
 * standard error, and then read the files the child left behind. CappedLogFile is driven in the
 * test process itself, with a spare descriptor as its target. Past the limit the current file
 * becomes the one ending in .1, so two files at most remain.
 */
#include "desktop/desktop_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/fs.h"
#include "base/core/log.h"
#include "desktop/installation/install_recorder.h"
#include "desktop/installation/system_installation.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;

constexpr char kLine[] = "2026/01/02 03:04:05 a log line\n";

// Runs KeepLogWithoutTerminal with `limit` in a child whose standard error is `stderr_path`,
// then writes kLine to standard error, then logs `logged` lines of 100 bytes (stamp included);
// returns the child's exit status (0 when the call succeeded).
int RunChild(const base::Environment& environment, const std::string& stderr_path,
             std::uint64_t limit = kDesktopLogLimit, int logged = 0) {
  // The call changes where the whole process's standard error goes, so it runs in a child and the
  // test runner keeps its own output. Exit code 3 means the set-up failed, 1 that the call
  // returned an error.
  const pid_t child = ::fork();
  if (child == 0) {
    // O_NOCTTY stops a terminal opened here from becoming the child's controlling terminal.
    const int fd = ::open(stderr_path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
    const bool kept = KeepLogWithoutTerminal(environment, limit).has_value();
    // A raw write that bypasses the logger shows where descriptor 2 itself points after the call.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    for (int i = 0; i < logged; ++i) base::Logf("logged line {:05} {:>59}", i, "");
    ::_exit(kept ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  // A child killed by a signal has no exit status and gives -1, which differs from every code the
  // child uses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DesktopLogTest : public ::testing::Test {
 protected:
  TempDir temp_;
  // Both variables point below temp_, which must stay declared first because these values are
  // built from it.
  base::Environment environment_{{"HOME", temp_.File("home")}, {"XDG_STATE_HOME", temp_.File("state")}};
};

TEST_F(DesktopLogTest, WithoutATerminalLinesAreAppendedToTheLogFile) {
  auto path = DesktopLogPath(environment_);
  ASSERT_TRUE(path.has_value());

  ASSERT_EQ(RunChild(environment_, "/dev/null"), 0);
  ASSERT_EQ(RunChild(environment_, "/dev/null"), 0);

  // Two children wrote one line each: truncating on open would leave 31 bytes instead of 62.
  EXPECT_EQ(base::ReadFile(*path).value_or(""), std::string(kLine) + kLine);
  EXPECT_EQ(ModeOf(*path), 0600);
}

TEST_F(DesktopLogTest, ATerminalKeepsTheLines) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  // ptsname may return a static buffer, hence the copy. The master end stays open until the child
  // is done with the device.
  const std::string device = ::ptsname(terminal);

  EXPECT_EQ(RunChild(environment_, device), 0);

  EXPECT_FALSE(Exists(*DesktopLogPath(environment_)));
  ::close(terminal);
}

std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting makes the lists comparable.
  std::ranges::sort(names);
  return names;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing file counts as 0, so the bound on the .1 file also holds before the first move.
  return error ? 0 : size;
}

TEST(CappedLogFileTest, PastTheLimitTheFileIsMovedAsideAndANewOneStarted) {
  constexpr std::uint64_t kLimit = 1000;
  constexpr std::size_t kLineSize = 50;
  const TempDir dir;
  const std::string path = dir.File("quorel-agent.log");
  const int target = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(target, 0);
  auto file = CappedLogFile::Open(path, kLimit, target);
  ASSERT_TRUE(file) << file.error().Message();

  std::string all;
  for (int i = 0; i < 200; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(kLineSize - 1, '.');
    line += '\n';
    (*file)->Write(line);
    all += line;
    // One line of overshoot is allowed: with a limit of 1000 and lines of 50 bytes, a file may
    // reach 1050.
    ASSERT_LE(SizeOf(path), kLimit + kLineSize) << i;
    ASSERT_LE(SizeOf(path + ".1"), kLimit + kLineSize) << i;
  }
  ::close(target);
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"quorel-agent.log", "quorel-agent.log.1"}));
  // The two files hold the latest lines, whole and in order.
  const std::string kept = base::ReadFile(path + ".1").value_or("") + base::ReadFile(path).value_or("");
  EXPECT_GT(kept.size(), kLimit);
  // A line lost during a move would leave a gap, and kept would no longer be the tail of all that
  // was written.
  EXPECT_TRUE(all.ends_with(kept));
  EXPECT_EQ(kept.size() % kLineSize, 0u);
  EXPECT_EQ(ModeOf(path), 0600);
}

TEST_F(DesktopLogTest, ALogPastTheLimitAtStartIsMovedAsideReplacingTheOlderOne) {
  const std::string path = *DesktopLogPath(environment_);
  ASSERT_TRUE(base::MakeDirs(base::DirName(path), 0755));
  const std::string previous(5000, 'p');
  ASSERT_TRUE(base::WriteFile(path, previous, 0600));
  ASSERT_TRUE(base::WriteFile(path + ".1", "oldest", 0600));

  // The 5000 bytes already exceed this limit of 1000, so the child's line has to open a new file.
  ASSERT_EQ(RunChild(environment_, "/dev/null", 1000), 0);

  EXPECT_EQ(base::ReadFile(path + ".1").value_or(""), previous);
  EXPECT_EQ(base::ReadFile(path).value_or(""), kLine);
  EXPECT_EQ(FilesIn(base::DirName(path)),
            (std::vector<std::string>{"quorel-agent.log", "quorel-agent.log.1"}));
}

TEST_F(DesktopLogTest, LoggedLinesKeepTheFileUnderTheLimitWhileRunning) {
  const std::string path = *DesktopLogPath(environment_);
  ASSERT_EQ(RunChild(environment_, "/dev/null", 2000, 100), 0);
  EXPECT_EQ(FilesIn(base::DirName(path)),
            (std::vector<std::string>{"quorel-agent.log", "quorel-agent.log.1"}));
  EXPECT_LE(SizeOf(path), 2100u);
  // Between 2001 and 2100 bytes: the file is moved aside only once a line has carried it past the
  // limit.
  EXPECT_GT(SizeOf(path + ".1"), 2000u);
  EXPECT_LE(SizeOf(path + ".1"), 2100u);
  EXPECT_TRUE(base::ReadFile(path).value_or("").ends_with(fmt::format("logged line 00099 {:>59}\n", "")));
}

}  // namespace
}  // namespace quorel::desktop
