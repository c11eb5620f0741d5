/*
 * Fills the whole span with one call, so success is the only result.
 */
#include <stdlib.h>

#include "base/core/secure_random.h"

namespace quorel::base {

Status FillSecureRandom(std::span<unsigned char> bytes) {
  ::arc4random_buf(bytes.data(), bytes.size());
  return {};
}

}  // namespace quorel::base
