// SHA-256 with the digest written as 64 lower-case hexadecimal digits: libcrypto on Linux,
// CommonCrypto on macOS (sha256_linux.cpp, sha256_macos.cpp), so the macOS build needs no
// library beyond the system's.
//
// Threading: Sha256Hex is pure; a Sha256 belongs to one thread at a time. A digest fails only
// when memory cannot be had, which is reported as std::bad_alloc like any allocation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorel::base {

// Incremental digest: Update() any number of times, then HexDigest() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // Finishes the digest; further calls to Update() or HexDigest() are not allowed.
  [[nodiscard]] std::string HexDigest();

 private:
  // The platform's digest state.
  struct State;
  std::unique_ptr<State> state_;
};

[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

}  // namespace quorel::base
