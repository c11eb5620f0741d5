#include "desktop/desktop_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/core/fs.h"
#include "desktop/install_recorder.h"
#include "desktop/installation.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;

constexpr char kLine[] = "2026/01/02 03:04:05 a log line\n";

// Runs KeepLogWithoutTerminal in a child whose standard error is `stderr_path`, then writes
// kLine to standard error; returns the child's exit status (0 when the call succeeded).
int RunChild(const base::Environment& environment, const std::string& stderr_path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(stderr_path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
    const bool kept = KeepLogWithoutTerminal(environment).has_value();
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(kept ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DesktopLogTest : public ::testing::Test {
 protected:
  TempDir temp_;
  base::Environment environment_{{"HOME", temp_.File("home")}, {"XDG_STATE_HOME", temp_.File("state")}};
};

TEST_F(DesktopLogTest, WithoutATerminalLinesAreAppendedToTheLogFile) {
  auto path = DesktopLogPath(environment_);
  ASSERT_TRUE(path.has_value());

  ASSERT_EQ(RunChild(environment_, "/dev/null"), 0);
  ASSERT_EQ(RunChild(environment_, "/dev/null"), 0);

  EXPECT_EQ(base::ReadFile(*path).value_or(""), std::string(kLine) + kLine);
  EXPECT_EQ(ModeOf(*path), 0600);
}

TEST_F(DesktopLogTest, ATerminalKeepsTheLines) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string device = ::ptsname(terminal);

  EXPECT_EQ(RunChild(environment_, device), 0);

  EXPECT_FALSE(Exists(*DesktopLogPath(environment_)));
  ::close(terminal);
}

}  // namespace
}  // namespace quorel::desktop
