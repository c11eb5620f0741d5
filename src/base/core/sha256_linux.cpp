/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor prepares a context, Update
 * feeds it and HexDigest finalises it, with a failure at any step thrown as std::bad_alloc.
 */
#include <openssl/evp.h>

#include <new>

#include "base/core/hex.h"
#include "base/core/sha256.h"

namespace quorel::base {
namespace {

// EVP digest calls return 1 on success, so any other value throws.
void Check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

// Fetched once: an implicit fetch on every initialisation costs more than a short digest.
const EVP_MD* Sha256Algorithm() {
  static EVP_MD* const kAlgorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (kAlgorithm == nullptr) throw std::bad_alloc();
  return kAlgorithm;
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // make_unique succeeds even when EVP_MD_CTX_new returned null, so the context needs its own
  // test.
  if (!state_->context) throw std::bad_alloc();
  Check(EVP_DigestInit_ex2(state_->context.get(), Sha256Algorithm(), nullptr));
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  Check(EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()));
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Sets length to the bytes written, 32 for SHA-256, which become 64 hex digits.
  Check(EVP_DigestFinal_ex(state_->context.get(), digest, &length));
  return LowerHex({digest, length});
}

}  // namespace quorel::base
