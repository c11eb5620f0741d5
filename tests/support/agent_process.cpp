#include "support/agent_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "base/core/descriptors.h"

namespace quorel::testing {

using Clock = std::chrono::steady_clock;

std::string AgentBinary() { return QUOREL_BINARY_DIR "/quorel-agent"; }

std::string SyncServerBinary() { return QUOREL_BINARY_DIR "/quorel-sync-server"; }

bool MatchesDigitPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

std::vector<std::string> LogMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kStamp = "9999/99/99 99:99:99 ";
    if (MatchesDigitPattern(std::string_view(line).substr(0, kStamp.size()), kStamp)) {
      messages.push_back(line.substr(kStamp.size()));
    } else {
      messages.push_back("unstamped: " + line);
    }
  }
  return messages;
}

AgentProcess::AgentProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           std::string program) {
  int out[2];
  int err[2];
  EXPECT_TRUE(base::MakePipe(out));
  EXPECT_TRUE(base::MakePipe(err));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv{program.data()};
  std::vector<std::string> arguments(args);
  for (auto& arg : arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries(env);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool AgentProcess::WaitForStderr(std::string_view text, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (err_.find(text) == std::string::npos) {
    if (!ReadSome(deadline)) return err_.find(text) != std::string::npos;
  }
  return true;
}

void AgentProcess::Signal(int number) const { kill(pid_, number); }

int AgentProcess::Finish(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (!ReadSome(deadline)) return -1;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// One poll round over the open streams; false at the deadline or when both have ended.
bool AgentProcess::ReadSome(Clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  if (fds.empty()) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return false;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    int& fd = p.fd == out_fd_ ? out_fd_ : err_fd_;
    std::string& buffer = p.fd == out_fd_ ? out_ : err_;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }
  return true;
}

}  // namespace quorel::testing
