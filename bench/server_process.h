// The reference sync server as its own process, for the server benchmarks: started on an
// ephemeral loopback port with one access token, its standard error in a log file, stopped with
// SIGTERM and reaped when the object goes away.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/fs.h"
#include "support/test_support.h"

namespace quorel::bench {

// A figure in KiB as MB; -1 stays -1 (it could not be read).
inline double InMb(long kib) { return kib < 0 ? -1 : static_cast<double>(kib) / 1024.0; }

class ServerProcess {
 public:
  // Runs `binary -listen 127.0.0.1:0 extra_args...` with QUOREL_SERVER_TOKENS=token.
  ServerProcess(const std::string& binary, std::string log_path, std::string_view token,
                const std::vector<std::string>& extra_args)
      : log_path_(std::move(log_path)) {
    std::vector<std::string> args{binary, "-listen", "127.0.0.1:0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::string token_variable = "QUOREL_SERVER_TOKENS=" + std::string(token);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp{token_variable.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port from the start-up line; 0 when it did not come in time.
  [[nodiscard]] std::uint16_t WaitForPort() const {
    constexpr std::string_view kMarker = "listening on http://127.0.0.1:";
    unsigned long port = 0;
    if (pid_ <= 0) return 0;
    testing::WaitUntil([&] {
      const std::string log = base::ReadFile(log_path_).value_or("");
      const auto at = log.find(kMarker);
      if (at != std::string::npos) port = std::strtoul(log.c_str() + at + kMarker.size(), nullptr, 10);
      return port != 0;
    });
    return static_cast<std::uint16_t>(port);
  }

  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
};

}  // namespace quorel::bench
