#include "base/core/ascii.h"

#include <algorithm>

namespace quorel::base {

bool AsciiEqualFold(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace quorel::base
