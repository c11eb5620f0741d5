// Where this user's client serves its configuration site when another user's client holds
// kLocalPort: a small file, "site-port" in the quorel configuration directory, that only the
// user can read, holding the port in decimal and a line feed.
//
// Threading: plain file operations, callable from any thread; the single client of the user
// is the only writer.
#pragma once

#include <cstdint>
#include <optional>

#include "base/core/environment.h"
#include "base/core/error.h"

namespace quorel::desktop {

// The recorded port; nullopt when there is none: no configuration directory, no file, a file
// that cannot be read or that does not hold a port from 1 to 65535. The record only saves a
// probe, so every such case reads as "no record".
[[nodiscard]] std::optional<std::uint16_t> LoadSitePort(const base::Environment& environment);

// Records `port`, creating the directory (0700) when needed; the file is written durably with
// mode 0600. Errors are the system's own.
[[nodiscard]] base::Status SaveSitePort(const base::Environment& environment, std::uint16_t port);

}  // namespace quorel::desktop
