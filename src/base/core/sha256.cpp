#include "base/core/sha256.h"

#include <openssl/evp.h>

#include <new>

#include "base/formats/hex.h"

namespace quorel::base {
namespace {

void Check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

// Fetched once: an implicit fetch on every initialisation costs more than a short digest.
const EVP_MD* Sha256Algorithm() {
  static EVP_MD* const kAlgorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (kAlgorithm == nullptr) throw std::bad_alloc();
  return kAlgorithm;
}

}  // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  Check(EVP_DigestInit_ex2(context_.get(), Sha256Algorithm(), nullptr));
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  Check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(EVP_DigestFinal_ex(context_.get(), digest, &length));
  return LowerHex({digest, length});
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.HexDigest();
}

}  // namespace quorel::base
