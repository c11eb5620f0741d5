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

}  // namespace quorel::base
