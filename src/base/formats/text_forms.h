// White space as users type it around addresses and values: Unicode white space trimmed, trailing
// slashes of a server address dropped. Pure and thread-safe.
#pragma once

#include <string_view>

namespace quorel::base {

// `text` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);
// `text` without every trailing "/" (a server address as the product joins paths to it).
[[nodiscard]] std::string_view TrimTrailingSlashes(std::string_view text);

// Whether a code point is Unicode white space (U+0085 and U+00A0 included).
[[nodiscard]] bool IsSpace(char32_t rune);

}  // namespace quorel::base
