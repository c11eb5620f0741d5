// ASCII letter case, independent of the process's locale: header names, media types, host
// names and error texts compare and print the same everywhere. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorel::base {

// A-Z to a-z; every other byte as it is.
[[nodiscard]] constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] inline std::string AsciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

// Equality without regard to ASCII letter case.
[[nodiscard]] bool AsciiEqualFold(std::string_view a, std::string_view b) noexcept;

}  // namespace quorel::base
