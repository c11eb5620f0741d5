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

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The identifier in a Go-quoted text, for identifiers that need no escapes.
std::string unquote(std::string_view quoted) {
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
    quoted = quoted.substr(1, quoted.size() - 2);
  return std::string(quoted);
}

// "version <n>: <kind> of <size> bytes from device "<id>"" as a served version.
std::optional<ServedVersion> servedVersion(std::string_view message) {
  if (!message.starts_with(kVersionLine)) return std::nullopt;
  ServedVersion served;
  const char* first = message.data() + kVersionLine.size();
  const auto [end, error] = std::from_chars(first, message.data() + message.size(), served.version);
  const auto from = message.find(kFromDevice);
  if (error != std::errc() || *end != ':' || from == std::string_view::npos) return std::nullopt;
  served.device_id = unquote(message.substr(from + kFromDevice.size()));
  return served;
}

}  // namespace

SyncServerProcess::SyncServerProcess(std::string log_path, const std::string& listen,
                                     const std::string& token)
    : log_path_(std::move(log_path)) {
  ChildProcess::Options options;
  options.argv = {syncServerBinary(), "-listen", listen, "-token", token};
  options.unset = {"QUOREL_SERVER_TOKENS"};
  options.log_path = log_path_;
  process_ = ChildProcess(options);
  const bool listening = wait_until(
      [&] {
        const std::string text = log();
        const auto at = text.find(kListening);
        if (at == std::string::npos) return !process_.running();
        const auto from = at + kListening.size();
        url_ = text.substr(from, text.find(' ', from) - from);
        return true;
      },
      kStartLimit);
  if (!listening || url_.empty())
    throw std::runtime_error("the sync server did not start; its log:\n" + log());
}

std::string SyncServerProcess::listenAddress() const { return url_.substr(url_.find("://") + 3); }

std::string SyncServerProcess::log() const { return readFile(log_path_); }

std::vector<ServedVersion> SyncServerProcess::versions() const {
  std::vector<ServedVersion> served;
  for (const std::string& message : logMessages(log())) {
    if (auto version = servedVersion(message)) served.push_back(std::move(*version));
  }
  return served;
}

void SyncServerProcess::kill() {
  process_.signal(SIGKILL);
  static_cast<void>(process_.wait_exit(std::chrono::seconds(5)));
}

AgentDevice::AgentDevice(const std::string& id, const std::string& server_url, const std::string& token,
                         const std::string& poll_interval)
    : id_(id),
      clipboard_(clipboard::defaultToolRunner(), xvfb_.display(),
                 {{"HOME", home_.path()}, {"XDG_CACHE_HOME", home_.file("test-cache")}}) {
  ChildProcess::Options options;
  options.argv = {agentBinary(), "--headless", "--server", server_url, "--token",         token,
                  "--id",        id,           "--name",   id,         "--poll-interval", poll_interval};
  options.env = {"HOME=" + home_.path(), "TMPDIR=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file(".config"),
                 "XDG_CACHE_HOME=" + home_.file(".cache"), "DISPLAY=" + xvfb_.display()};
  options.unset = {"WAYLAND_DISPLAY", "QUOREL_SERVER",        "QUOREL_TOKEN",    "QUOREL_DEVICE_NAME",
                   "QUOREL_PRIORITY", "QUOREL_POLL_INTERVAL", "QUOREL_DEVICE_ID"};
  options.log_path = home_.file("agent.log");
  process_ = ChildProcess(options);
  if (!wait_until([&] { return countLogged("Connecting to ") > 0 || !process_.running(); }, kStartLimit) ||
      !process_.running()) {
    throw std::runtime_error("agent " + id + " did not start; its log:\n" + log());
  }
}

std::string AgentDevice::log() const { return readFile(home_.file("agent.log")); }

std::size_t AgentDevice::countLogged(std::string_view prefix) const {
  std::size_t count = 0;
  for (const std::string& message : logMessages(log())) count += message.starts_with(prefix) ? 1 : 0;
  return count;
}

bool AgentDevice::holds(const protocol::Content& expected) {
  const auto read = clipboard_.Read(base::Context::background());
  return read && read->Kind == expected.Kind && read->Text == expected.Text && read->Name == expected.Name &&
         read->Data == expected.Data;
}

std::optional<int> AgentDevice::terminate(std::chrono::milliseconds limit) {
  process_.signal(SIGTERM);
  return process_.wait_exit(limit);
}

TwoDevices::TwoDevices(const std::string& poll_interval) {
  restartServer();
  a_.emplace("device-a", server_->url(), std::string(kToken), poll_interval);
  b_.emplace("device-b", server_->url(), std::string(kToken), poll_interval);
  // The first start-up snapshot to reach the server becomes a version that the other device
  // receives; the server keeps it against the other snapshot, unless that one was recognised
  // as the received item and not sent at all.
  const bool settled = wait_until(
      [&] {
        return !server_->versions().empty() && a_->countLogged("received remote clipboard (") +
                                                       b_->countLogged("received remote clipboard (") >
                                                   0;
      },
      kStartLimit);
  if (!settled) {
    throw std::runtime_error("the devices did not settle; logs:\n" + a_->log() + "\n" + b_->log() + "\n" +
                             server_->log());
  }
}

void TwoDevices::restartServer() {
  const std::string listen = server_ ? server_->listenAddress() : "127.0.0.1:0";
  ++servers_started_;
  server_.reset();
  server_.emplace(dir_.file("server-" + std::to_string(servers_started_) + ".log"), listen,
                  std::string(kToken));
}

}  // namespace quorel::testing
