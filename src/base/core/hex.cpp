#include "base/core/hex.h"

namespace quorel::base {

std::string LowerHex(std::span<const unsigned char> bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    hex += kLowerHexDigits[byte >> 4];
    hex += kLowerHexDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace quorel::base
