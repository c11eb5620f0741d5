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
[[nodiscard]] std::string agentBinary();
// The quorel-sync-server binary of this build.
[[nodiscard]] std::string syncServerBinary();

// Whether `text` matches `pattern`, where "9" stands for any digit and every other character
// for itself.
[[nodiscard]] bool matchesDigitPattern(std::string_view text, std::string_view pattern);

// The messages of log lines (the date and time cut off); a line without the stamp is kept as
// "unstamped: <line>".
[[nodiscard]] std::vector<std::string> logMessages(const std::string& err);

// One run with standard input from /dev/null and both output streams captured. Destruction
// kills and reaps a process that is still running.
class AgentProcess {
 public:
  AgentProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string program = agentBinary());
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Reads until standard error holds `text` or the time limit passes.
  bool waitForStderr(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(10));
  void signal(int number) const;
  // Reads both streams to their end and reaps the process; -1 when it outlives the limit.
  int finish(std::chrono::seconds limit = std::chrono::seconds(10));

  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace quorel::testing
