/*
 * Computes SHA-256 with CommonCrypto, whose context is held by value in State and needs no release
 * call.
 */
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>

#include "base/core/hex.h"
#include "base/core/sha256.h"

namespace quorel::base {

struct Sha256::State {
  CC_SHA256_CTX context{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { CC_SHA256_Init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // CommonCrypto takes lengths as CC_LONG (32 bits): longer inputs go in slices.
  constexpr std::size_t kSlice = 1U << 30;
  // An input of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB; an empty one skips the loop and
  // leaves the digest state as it was.
  while (!bytes.empty()) {
    const std::size_t slice = std::min(bytes.size(), kSlice);
    CC_SHA256_Update(&state_->context, bytes.data(), static_cast<CC_LONG>(slice));
    bytes.remove_prefix(slice);
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256_Final(digest, &state_->context);
  return LowerHex({digest, CC_SHA256_DIGEST_LENGTH});
}

}  // namespace quorel::base
