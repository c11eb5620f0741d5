// Display servers that tests start for themselves, so that no test touches the machine's own
// display or clipboard: an Xvfb on a display number it picks as free, and a Weston compositor
// with its own runtime directory, nested in such an Xvfb (Weston's headless backend offers no
// seat, and without one Wayland has no clipboard); and a headless sway, whose wlroots base
// offers the data-control protocol that `wl-paste --watch` needs and Weston lacks.
//
// Each constructor returns once its server accepts clients and throws std::runtime_error
// (with the server's log) when that does not happen within a few seconds. Destruction stops the
// server and reaps it; clipboard tools left serving a selection end with their server.
// Threading: one owner thread; the objects are not shared.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace quorel::testing {

// A child process of the test, started with an argument list (looked up in PATH), standard
// input from /dev/null and standard output and error appended to `log_path`. Destruction sends
// SIGTERM, then SIGKILL if it has not ended within a few seconds, and reaps it.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env;    // "NAME=value" entries replacing or adding to ours
    std::vector<std::string> unset;  // names removed from the child's environment
    std::string log_path;
    int inherit_fd = -1;  // handed to the child as descriptor 3 when set
  };

  ChildProcess() = default;
  explicit ChildProcess(const Options& options);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // False once the child has ended (it is then reaped).
  [[nodiscard]] bool Running();
  // Sends signal `number` to a child that has not been reaped yet.
  void Signal(int number) const;
  // Waits up to `limit` for the child to end and reaps it: its exit status (128 + the signal
  // number when a signal ended it), or nullopt when it still runs or was reaped before.
  [[nodiscard]] std::optional<int> WaitExit(std::chrono::milliseconds limit);

 private:
  void Stop() noexcept;
  pid_t pid_ = -1;
};

// A display that no server of these tests takes (Xvfb settles on the lowest free number), so a
// client pointed at it cannot connect. A stopped Xvfb's number is no such display: a server
// that another test starts a moment later may be given it.
inline constexpr std::string_view kUnservedDisplay = ":4999";

class Xvfb {
 public:
  Xvfb();
  // The value for DISPLAY, such as ":3".
  [[nodiscard]] const std::string& Display() const { return display_; }

 private:
  TempDir dir_;  // holds the server's log
  ChildProcess process_;
  std::string display_;
};

// A session bus of the test's own (dbus-daemon), listening on a socket in a directory of its
// own. Desktop processes given its address find no other bus and start none, and it activates
// none of the machine's session services.
class SessionBus {
 public:
  SessionBus();
  // The value for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] std::string Address() const { return "unix:path=" + socket_; }

 private:
  TempDir dir_;  // holds the socket and the daemon's log
  std::string socket_;
  ChildProcess process_;
};

class Weston {
 public:
  explicit Weston(const Xvfb& xvfb);
  // The compositor's socket as an absolute path, usable as WAYLAND_DISPLAY on its own.
  [[nodiscard]] const std::string& Socket() const { return socket_; }
  // The runtime directory the compositor was given as XDG_RUNTIME_DIR.
  [[nodiscard]] const std::string& RuntimeDir() const { return runtime_.Path(); }

 private:
  TempDir runtime_;
  ChildProcess process_;
  std::string socket_;
};

// A headless sway with its own runtime directory and an empty configuration. sway refuses to
// run as root, so under root it runs as the unprivileged user 65534 (nobody), which then owns
// the runtime directory.
class Sway {
 public:
  Sway();
  // The compositor's socket as an absolute path, usable as WAYLAND_DISPLAY on its own.
  [[nodiscard]] const std::string& Socket() const { return socket_; }

 private:
  TempDir runtime_;
  ChildProcess process_;
  std::string socket_;
};

}  // namespace quorel::testing
