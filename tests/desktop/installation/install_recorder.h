// Installation tools for tests: every tool run and every detached start is recorded and
// answered without running anything; a start can be made to fail.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/core/process.h"
#include "desktop/installation/install_files.h"

namespace quorel::desktop {

class InstallRecorder {
 public:
  // Tools that record into this recorder, which must outlive them.
  InstallTools Tools() {
    return {.run = [this](const base::Context&, base::ProcessSpec command) -> base::Result<std::string> {
              const std::lock_guard lock(mutex_);
              runs_.push_back(std::move(command));
              return std::string();
            },
            .start = [this](const base::ProcessSpec& command) -> base::Status {
              const std::lock_guard lock(mutex_);
              starts_.push_back(command);
              if (start_error_) return base::Fail(*start_error_);
              return {};
            }};
  }

  void FailStarts(std::string message) {
    const std::lock_guard lock(mutex_);
    start_error_ = std::move(message);
  }

  std::vector<base::ProcessSpec> Runs() {
    const std::lock_guard lock(mutex_);
    return runs_;
  }
  std::vector<base::ProcessSpec> Starts() {
    const std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::vector<base::ProcessSpec> runs_;
  std::vector<base::ProcessSpec> starts_;
  std::optional<std::string> start_error_;
};

// The permission bits of `path`, or -1 when it cannot be read.
inline int ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace quorel::desktop
