/*
 * Computes SHA-256 through OpenSSL's EVP interface, in pieces with Sha256 or in one call with
 * sha256_hex. The constructor readies the context, update may run repeatedly, and hex_digest
 * finishes it.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace quorel::base {
namespace {

// OpenSSL returns 1 for success; any other result is thrown as std::bad_alloc.
void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

// Fetched once: an implicit fetch on every initialisation costs more than a short digest.
const EVP_MD* sha256_algorithm() {
  // A failed fetch is kept as well, so later calls throw too.
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (algorithm == nullptr) throw std::bad_alloc();
  return algorithm;
}

}  // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  check(EVP_DigestInit_ex2(context_.get(), sha256_algorithm(), nullptr));
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

// Finalises the context, so neither update nor a second hex_digest may follow. The 32 digest bytes
// become 64 characters, high half first: 0xAF gives "af".
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_.get(), digest, &length));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * length, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex_digest();
}

}  // namespace quorel::base
