/*
 * Runs the sync server and the agents as child processes and learns their state by reading their
 * logs again on each poll. A server's URL comes from its "listening on" line, and the versions it
 * served from its "version" lines. TwoDevices starts the server first, because both agents need
 * its URL, then waits until a version has been served and one agent has logged receiving it. The
 * log wording matched here therefore has to stay in step with what the two programs print.
 */
#include "support/two_devices.h"

#include <signal.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/agent_process.h"

namespace quorel::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr std::string_view kToken = "two-devices-token";
constexpr std::string_view kListening = " listening on ";
constexpr std::string_view kVersionLine = "version ";
constexpr std::string_view kFromDevice = " from device ";

// A file that does not exist yet reads as empty, so callers can poll a log before the child has
// created it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The identifier in a quoted text, for identifiers that need no escapes.
std::string Unquote(std::string_view quoted) {
  // The size check keeps a lone quote, which is both front and back, from making size() - 2 wrap
  // around. "device-a" with its quotes has 10 characters, and substr(1, 8) leaves device-a.
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
    quoted = quoted.substr(1, quoted.size() - 2);
  return std::string(quoted);
}

// "version <n>: <kind> of <size> bytes from device "<id>"" as a served version.
std::optional<ServedVersion> ParseServedVersion(std::string_view message) {
  if (!message.starts_with(kVersionLine)) return std::nullopt;
  ServedVersion served;
  const char* first = message.data() + kVersionLine.size();
  // from_chars stops at the first character that is not a digit: `version 12: text of 5 bytes from
  // device "device-a"` gives 12 with `end` at the colon. Lines that begin alike but lack the colon
  // or the device are turned down below.
  const auto [end, error] = std::from_chars(first, message.data() + message.size(), served.version);
  const auto from = message.find(kFromDevice);
  if (error != std::errc() || *end != ':' || from == std::string_view::npos) return std::nullopt;
  served.device_id = Unquote(message.substr(from + kFromDevice.size()));
  return served;
}

}  // namespace

SyncServerProcess::SyncServerProcess(std::string log_path, const std::string& listen,
                                     const std::string& token)
    : log_path_(std::move(log_path)) {
  ChildProcess::Options options;
  options.argv = {SyncServerBinary(), "-listen", listen, "-token", token};
  // Keeps tokens set in the environment of the test run away from the server.
  options.unset = {"QUOREL_SERVER_TOKENS"};
  options.log_path = log_path_;
  process_ = ChildProcess(options);
  const bool listening = WaitUntil(
      [&] {
        const std::string text = Log();
        const auto at = text.find(kListening);
        // Without the line yet, the wait goes on while the server runs and ends early once it has
        // exited. That exit also yields true, which is why an empty url_ is checked after the
        // wait.
        if (at == std::string::npos) return !process_.Running();
        const auto from = at + kListening.size();
        url_ = text.substr(from, text.find(' ', from) - from);
        return true;
      },
      kStartLimit);
  if (!listening || url_.empty())
    throw std::runtime_error("the sync server did not start; its log:\n" + Log());
}

std::uint16_t SyncServerProcess::Port() const {
  return static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
}

std::string SyncServerProcess::ListenAddress() const { return url_.substr(url_.find("://") + 3); }

std::string SyncServerProcess::Log() const { return ReadFile(log_path_); }

std::vector<ServedVersion> SyncServerProcess::Versions() const {
  std::vector<ServedVersion> served;
  // Log order is kept, and messages that are not served versions are skipped.
  for (const std::string& message : LogMessages(Log())) {
    if (auto version = ParseServedVersion(message)) served.push_back(std::move(*version));
  }
  return served;
}

void SyncServerProcess::Kill() {
  process_.Signal(SIGKILL);
  // Waits for the exit so that the process is reaped and its port can be taken again.
  static_cast<void>(process_.WaitExit(std::chrono::seconds(5)));
}

// The clipboard handle is built from home_ and xvfb_, which must stay declared before it. process_
// is declared last, so the agent ends before its display and home directory go away.
AgentDevice::AgentDevice(const std::string& id, const std::string& server_url, const std::string& token,
                         const std::string& poll_interval, const std::vector<std::string>& environment)
    : id_(id),
      clipboard_(base::DefaultToolRunner(), xvfb_.Display(),
                 {{"HOME", home_.Path()}, {"XDG_CACHE_HOME", home_.File("test-cache")}}) {
  ChildProcess::Options options;
  options.argv = {AgentBinary(), "--headless", "--server", server_url, "--token",         token,
                  "--id",        id,           "--name",   id,         "--poll-interval", poll_interval};
  options.env = {"HOME=" + home_.Path(), "TMPDIR=" + home_.Path(), "XDG_CONFIG_HOME=" + home_.File(".config"),
                 "XDG_CACHE_HOME=" + home_.File(".cache"), "DISPLAY=" + xvfb_.Display()};
  options.env.insert(options.env.end(), environment.begin(), environment.end());
  // Settings from the shell that runs the tests would otherwise reach the agent and change what it
  // does.
  options.unset = {"WAYLAND_DISPLAY", "QUOREL_SERVER",        "QUOREL_TOKEN",     "QUOREL_DEVICE_NAME",
                   "QUOREL_PRIORITY", "QUOREL_POLL_INTERVAL", "QUOREL_DEVICE_ID", "QUOREL_PASSPHRASE",
                   "QUOREL_DIRECTION"};
  options.log_path = home_.File("agent.log");
  process_ = ChildProcess(options);
  // Waits for the first connection attempt, not for its success. An agent that logged it and then
  // exited still counts as failed.
  if (!WaitUntil([&] { return CountLogged("Connecting to ") > 0 || !process_.Running(); }, kStartLimit) ||
      !process_.Running()) {
    throw std::runtime_error("agent " + id + " did not start; its log:\n" + Log());
  }
}

std::string AgentDevice::Log() const { return ReadFile(home_.File("agent.log")); }

std::size_t AgentDevice::CountLogged(std::string_view prefix) const {
  std::size_t count = 0;
  for (const std::string& message : LogMessages(Log())) count += message.starts_with(prefix) ? 1 : 0;
  return count;
}

bool AgentDevice::Holds(const protocol::Content& expected) {
  const auto read = clipboard_.Read(base::Context::Background());
  // A failed read gives false, so the call can be polled while the clipboard changes.
  return read && read->kind == expected.kind && read->text == expected.text && read->name == expected.name &&
         read->data == expected.data;
}

std::optional<int> AgentDevice::Terminate(std::chrono::milliseconds limit) {
  process_.Signal(SIGTERM);
  return process_.WaitExit(limit);
}

TwoDevices::TwoDevices(const std::string& poll_interval, const std::vector<std::string>& agent_env) {
  // Starts the first server; the agents are given its URL and keep it for life.
  RestartServer();
  a_.emplace("device-a", server_->Url(), std::string(kToken), poll_interval, agent_env);
  b_.emplace("device-b", server_->Url(), std::string(kToken), poll_interval, agent_env);
  // The first start-up snapshot to reach the server becomes a version that the other device
  // receives; the server keeps it against the other snapshot, unless that one was recognised
  // as the received item and not sent at all.
  const bool settled = WaitUntil(
      [&] {
        return !server_->Versions().empty() && a_->CountLogged("received remote clipboard (") +
                                                       b_->CountLogged("received remote clipboard (") >
                                                   0;
      },
      kStartLimit);
  if (!settled) {
    throw std::runtime_error("the devices did not settle; logs:\n" + a_->Log() + "\n" + b_->Log() + "\n" +
                             server_->Log());
  }
}

void TwoDevices::RestartServer() {
  // The address is read before reset() destroys the old server. The first start asks for port 0,
  // later ones reuse the port the system picked, so running agents find the new server at the same
  // URL.
  const std::string listen = server_ ? server_->ListenAddress() : "127.0.0.1:0";
  ++servers_started_;
  // The old process must be gone before its port can be bound again.
  server_.reset();
  // Each server gets a new file (server-1.log, server-2.log), because the constructor takes the
  // first "listening on" line and would find the old one in a shared log. Versions() therefore
  // covers the current server only.
  server_.emplace(dir_.File("server-" + std::to_string(servers_started_) + ".log"), listen,
                  std::string(kToken));
}

}  // namespace quorel::testing
