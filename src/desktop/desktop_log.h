// Keeps the desktop client's log when no terminal shows it. Started at login, for a quorel link
// or by its own relaunch, the client's standard error leads nowhere a user looks (or to
// /dev/null); its log lines then go to the file DesktopLogPath names, appended. Started from a
// terminal, they stay there.
//
// The client runs for months, so the file is capped: once it passes the limit it becomes
// "<file>.1" (replacing an older one) and a new file is started. That is checked at start and
// after every line logged, so there are at most two files, and neither grows past the limit by
// more than one line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"
#include "base/core/mutex.h"

namespace quorel::desktop {

inline constexpr std::uint64_t kDesktopLogLimit = 1024 * 1024;

// A log file started anew past a size limit, kept open on one descriptor of the process
// (`target_fd`), which always refers to the current file.
//
// Ownership and threading: the object owns the current file through `target_fd`; Write may be
// called from any thread.
class CappedLogFile {
 public:
  // Opens `path` for appending (created with mode 0600) onto `target_fd`, after moving it aside
  // if it has passed `limit` already. Errors: the file operations' texts.
  [[nodiscard]] static base::Result<std::shared_ptr<CappedLogFile>> Open(std::string path,
                                                                         std::uint64_t limit, int target_fd);

  // Appends `line` whole, then starts a new file if the current one has passed the limit. A new
  // file that cannot be started leaves the lines going to the current one.
  void Write(std::string_view line);

  CappedLogFile(std::string path, std::uint64_t limit, int target_fd)
      : path_(std::move(path)), limit_(limit), target_fd_(target_fd) {}

 private:
  [[nodiscard]] base::Status StartNewFile() QUOREL_REQUIRES(mutex_);

  const std::string path_;
  const std::uint64_t limit_;
  const int target_fd_;
  // Held around one write and the switch that may follow it, and nothing else, so that lines
  // never mix and a switch never falls inside a line: the logger's own rule for its output.
  base::Mutex mutex_;
};

// When standard error is not a terminal, sends it to a CappedLogFile at DesktopLogPath(environment)
// (its directories created with 0755) and the logger's lines through that file's cap.
// Errors: the path's, or the file operations' texts; standard error is then left as it was.
// Call once at the desktop start, before any other thread exists (it replaces the process's
// standard error).
[[nodiscard]] base::Status KeepLogWithoutTerminal(const base::Environment& environment,
                                                  std::uint64_t limit = kDesktopLogLimit);

}  // namespace quorel::desktop
