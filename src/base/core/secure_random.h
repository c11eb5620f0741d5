// Bytes from the operating system's cryptographically secure random source: getrandom(2) on
// Linux, arc4random_buf(3) on macOS (secure_random_linux.cpp, secure_random_macos.cpp).
// Threading: callable from any thread.
#pragma once

#include <cstddef>
#include <span>

#include "base/core/error.h"

namespace quorel::base {

// Fills `bytes`. Errors: "read random bytes: <system error>" (Linux only; macOS's source
// cannot fail).
[[nodiscard]] Status FillSecureRandom(std::span<unsigned char> bytes);

}  // namespace quorel::base
