/*
 * Hashes a complete buffer in one go through a temporary Sha256.
 */
#include "base/core/sha256.h"

namespace quorel::base {

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.HexDigest();
}

}  // namespace quorel::base
