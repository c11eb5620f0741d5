#include "support/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/core/descriptors.h"
#include "base/core/fs.h"
#include "base/core/unique_fd.h"

extern char** environ;

namespace quorel::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

std::string ReadLog(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

[[noreturn]] void FailToStart(const std::string& what, const std::string& log_path) {
  throw std::runtime_error(what + "; its log:\n" + ReadLog(log_path));
}

std::vector<std::string> ChildEnvironment(const ChildProcess::Options& options) {
  auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::ranges::find(options.unset, name) != options.unset.end() ||
           std::ranges::any_of(options.env,
                               [&](std::string_view e) { return e.substr(0, e.find('=')) == name; });
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) env.emplace_back(*entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Xvfb writes the display number it settled on, and a line feed, once it accepts clients.
std::string ReadDisplayNumber(int fd, const std::string& log_path) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string number;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      FailToStart("Xvfb did not report a display in time", log_path);
    }
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) FailToStart("Xvfb ended before it reported a display", log_path);
    number.append(buffer, static_cast<std::size_t>(got));
    if (const auto end = number.find('\n'); end != std::string::npos) return number.substr(0, end);
  }
}

bool Accepts(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const base::UniqueFd fd = base::OpenSocket(AF_UNIX, SOCK_STREAM);
  return fd.Valid() && ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

ChildProcess::ChildProcess(const Options& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A copy above 3 is moved into place: a dup2 onto itself would keep close-on-exec.
  const base::UniqueFd handed(options.inherit_fd >= 0 ? ::fcntl(options.inherit_fd, F_DUPFD_CLOEXEC, 10)
                                                      : -1);
  if (handed.Valid()) posix_spawn_file_actions_adddup2(&actions, handed.Get(), 3);
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = ChildEnvironment(options);
  const int error = ::posix_spawnp(&pid_, argv.front().c_str(), &actions, nullptr, Pointers(argv).data(),
                                   Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("start " + argv.front() + ": " + std::strerror(error));
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void ChildProcess::Signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  std::optional<int> exit_status;
  WaitUntil(
      [&] {
        if (pid_ < 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return exit_status;
}

void ChildProcess::Stop() noexcept {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  if (WaitUntil([this] { return !Running(); }, kStopLimit)) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Xvfb::Xvfb() {
  int ends[2];
  if (!base::MakePipe(ends)) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const base::UniqueFd read_end(ends[0]);
  base::UniqueFd write_end(ends[1]);
  const std::string log = dir_.File("xvfb.log");
  // -displayfd makes the server pick a free display number itself (no race with other servers)
  // and announce it only once it is ready. -noreset spares a server reset (and a keymap
  // compilation) each time the last client leaves.
  ChildProcess::Options options;
  options.argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"};
  options.log_path = log;
  options.inherit_fd = write_end.Get();
  process_ = ChildProcess(options);
  write_end.Reset();
  display_ = ":" + ReadDisplayNumber(read_end.Get(), log);
}

Weston::Weston(const Xvfb& xvfb) : socket_(runtime_.File("wayland-0")) {
  const std::string log = runtime_.File("weston.log");
  ChildProcess::Options options;
  options.argv = {"weston",       "--backend=x11-backend.so", "--shell=kiosk-shell.so",
                  "--use-pixman", "--socket=wayland-0",       "--idle-time=0",
                  "--no-config"};
  options.env = {"XDG_RUNTIME_DIR=" + runtime_.Path(), "DISPLAY=" + xvfb.Display()};
  options.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  options.log_path = log;
  process_ = ChildProcess(options);
  // The socket is made after the backend and its seat, and clients are served only once
  // start-up is complete, so a socket that accepts connections means a usable compositor.
  if (!WaitUntil([&] { return !process_.Running() || Accepts(socket_); }, kStartLimit) ||
      !process_.Running()) {
    FailToStart("weston did not open its socket " + socket_, log);
  }
}

namespace {

// A session bus that starts no services: the machine's own service files (the accessibility bus,
// dconf, gvfs, whichever are installed) would make what the test sees depend on the machine and
// leave daemons running after it.
std::string SessionBusConfig(const std::string& address) {
  return R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + address + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

SessionBus::SessionBus() : socket_(dir_.File("bus")) {
  const std::string config = dir_.File("session.conf");
  if (!base::WriteFile(config, SessionBusConfig(Address()), 0600)) throw std::runtime_error("write " + config);
  ChildProcess::Options options;
  options.argv = {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"};
  options.log_path = dir_.File("dbus.log");
  process_ = ChildProcess(options);
  if (!WaitUntil([&] { return std::filesystem::exists(socket_); })) {
    throw std::runtime_error("dbus-daemon did not start: " + base::ReadFile(options.log_path).value_or(""));
  }
}

// sway names its socket wayland-1 in an empty runtime directory.
Sway::Sway() : socket_(runtime_.File("wayland-1")) {
  constexpr uid_t kNobody = 65534;
  const std::string log = runtime_.File("sway.log");
  ChildProcess::Options options;
  options.argv = {"sway", "--config", "/dev/null"};
  if (::geteuid() == 0) {
    if (::chown(runtime_.Path().c_str(), kNobody, kNobody) != 0) {
      throw std::runtime_error("chown " + runtime_.Path() + ": " + std::strerror(errno));
    }
    options.argv.insert(options.argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  options.env = {"XDG_RUNTIME_DIR=" + runtime_.Path(), "HOME=" + runtime_.Path(), "WLR_BACKENDS=headless",
                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
  options.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "SWAYSOCK"};
  options.log_path = log;
  process_ = ChildProcess(options);
  if (!WaitUntil([&] { return !process_.Running() || Accepts(socket_); }, kStartLimit) ||
      !process_.Running()) {
    FailToStart("sway did not open its socket " + socket_, log);
  }
}

}  // namespace quorel::testing
