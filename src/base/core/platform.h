// Facts about the computer this build runs on. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"

namespace quorel::base {

// The operating system's own name: "darwin" on macOS builds, "linux" on Linux builds. Sent as
// `platform` in every sync request and the first part of a generated device identifier.
[[nodiscard]] std::string_view PlatformName();

// The host name the operating system reports for this computer.
[[nodiscard]] base::Result<std::string> HostName();

// The running executable's path as the operating system reports it: absolute and resolved on
// Linux, possibly relative to the starting directory on macOS; empty when it reports none.
// Errors carry the system's text.
[[nodiscard]] base::Result<std::string> ReportedExecutablePath();

}  // namespace quorel::base
