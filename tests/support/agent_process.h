// Runs the real quorel-agent binary (or another program) with its standard output and error
// captured, for end-to-end tests. One owner thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::testing {

// The quorel-agent binary of this build.
[[nodiscard]] std::string AgentBinary();
// The quorel-sync-server binary of this build.
[[nodiscard]] std::string SyncServerBinary();

// Whether `text` matches `pattern`, where "9" stands for any digit and every other character
// for itself.
[[nodiscard]] bool MatchesDigitPattern(std::string_view text, std::string_view pattern);

// The messages of log lines (the date and time cut off); a line without the stamp is kept as
// "unstamped: <line>".
[[nodiscard]] std::vector<std::string> LogMessages(const std::string& err);

// One run with standard input from /dev/null and both output streams captured. Destruction
// kills and reaps a process that is still running.
class AgentProcess {
 public:
  AgentProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string program = AgentBinary());
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Reads until standard error holds `text` or the time limit passes.
  bool WaitForStderr(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(10));
  void Signal(int number) const;
  // Reads both streams to their end and reaps the process; -1 when it outlives the limit.
  int Finish(std::chrono::seconds limit = std::chrono::seconds(10));

  [[nodiscard]] const std::string& Out() const { return out_; }
  [[nodiscard]] const std::string& Err() const { return err_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace quorel::testing
