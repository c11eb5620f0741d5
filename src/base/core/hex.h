// Lower-case hexadecimal, the form of digests, random secrets and the \x and \u escapes of
// quoted texts. Pure and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorel::base {

// The sixteen digits, indexed by their value.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// Two digits a byte: {0x0f, 0xa0} gives "0fa0".
[[nodiscard]] std::string LowerHex(std::span<const unsigned char> bytes);

}  // namespace quorel::base
