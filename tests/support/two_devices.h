// Two devices kept in step by the reference sync server, for end-to-end tests and benchmarks:
// the real quorel-sync-server on an ephemeral loopback port and two real headless agents, each
// on an Xvfb display of its own (with the real xclip) and with its own HOME, TMPDIR and XDG
// directories. Every process logs to a file in the fixture's directory.
//
// Constructors return once their processes are up and throw std::runtime_error (with the logs)
// when that does not happen within a few seconds. The TwoDevices constructor also waits until
// one agent's start-up snapshot has become a version and the other agent has received it. Destruction stops
// the agents, then the server.
//
// Copying: `clipboard()` of a device is this process's handle on that device's display. Image
// and file items written through it are stored under the device's home directory, apart from
// the agent's own.
// Threading: one owner thread; nothing here is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/linux_clipboard.h"
#include "support/display.h"
#include "support/test_support.h"

namespace quorel::testing {

// A version the server gave out and the device whose upload it was, from the server's log.
struct ServedVersion {
  std::int64_t version = 0;
  std::string device_id;

  friend bool operator==(const ServedVersion&, const ServedVersion&) = default;
};

class SyncServerProcess {
 public:
  // Starts the server on `listen` ("127.0.0.1:0" lets the system pick the port) with one access
  // token, logging to `log_path` (appended), and waits until it listens.
  SyncServerProcess(std::string log_path, const std::string& listen, const std::string& token);

  // "http://127.0.0.1:<port>"
  [[nodiscard]] const std::string& Url() const { return url_; }
  [[nodiscard]] std::uint16_t Port() const;
  // "127.0.0.1:<port>", to start another server in its place.
  [[nodiscard]] std::string ListenAddress() const;
  [[nodiscard]] std::string Log() const;
  // Every version given out so far, oldest first.
  [[nodiscard]] std::vector<ServedVersion> Versions() const;
  // SIGKILL and reap, the way a crash ends it: no poll is answered.
  void Kill();

 private:
  std::string log_path_;
  ChildProcess process_;
  std::string url_;
};

class AgentDevice {
 public:
  // Starts an Xvfb and, on it, `quorel-agent --headless` with the given identifier (also its
  // name), server, token and poll interval (as the flag takes it, such as "1s"), and the
  // variables of `environment` ("NAME=value") besides the fixture's own.
  AgentDevice(const std::string& id, const std::string& server_url, const std::string& token,
              const std::string& poll_interval, const std::vector<std::string>& environment = {});

  [[nodiscard]] const std::string& Id() const { return id_; }
  // The device's X display, such as ":3".
  [[nodiscard]] const std::string& Display() const { return xvfb_.Display(); }
  [[nodiscard]] clipboard::X11Clipboard& Clipboard() { return clipboard_; }
  [[nodiscard]] std::string Log() const;
  // How many log lines (date and time cut off) start with `prefix`.
  [[nodiscard]] std::size_t CountLogged(std::string_view prefix) const;
  // Whether the device's clipboard now reads as `expected` (kind, text, data and name).
  [[nodiscard]] bool Holds(const protocol::Content& expected);
  // SIGTERM, then its exit status once it has ended within `limit`.
  [[nodiscard]] std::optional<int> Terminate(std::chrono::milliseconds limit);
  // Sends a signal to the agent (SIGSTOP and SIGCONT freeze and thaw it).
  void Signal(int number) const { process_.Signal(number); }

 private:
  std::string id_;
  TempDir home_;
  Xvfb xvfb_;
  clipboard::X11Clipboard clipboard_;
  ChildProcess process_;
};

class TwoDevices {
 public:
  // `agent_env` as for AgentDevice, for both agents.
  explicit TwoDevices(const std::string& poll_interval, const std::vector<std::string>& agent_env = {});

  [[nodiscard]] SyncServerProcess& Server() { return *server_; }
  [[nodiscard]] AgentDevice& A() { return *a_; }
  [[nodiscard]] AgentDevice& B() { return *b_; }
  // Kills the server (SIGKILL); its log stays readable through server().
  void KillServer() { server_->Kill(); }
  // Starts a fresh server, with a log of its own, on the port of the previous one.
  void RestartServer();

 private:
  TempDir dir_;
  std::optional<SyncServerProcess> server_;
  int servers_started_ = 0;
  std::optional<AgentDevice> a_;
  std::optional<AgentDevice> b_;
};

}  // namespace quorel::testing
