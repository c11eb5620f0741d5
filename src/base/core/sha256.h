// SHA-256 (libcrypto) with the digest written as 64 lower-case hexadecimal digits.
//
// Threading: Sha256Hex is pure; a Sha256 belongs to one thread at a time. libcrypto fails
// only when it cannot allocate, which is reported as std::bad_alloc like any allocation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quorel::base {

// Incremental digest: update() any number of times, then HexDigest() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // Finishes the digest; further calls to update() or HexDigest() are not allowed.
  [[nodiscard]] std::string HexDigest();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

}  // namespace quorel::base
