// Standard base64 (RFC 4648 alphabet with '+' and '/', '=' padding), as the sync wire carries
// byte strings. Encoding never breaks lines. Decoding is strict about the alphabet and the
// padding but skips carriage returns and line feeds anywhere, and ignores the unused low bits
// of the last quantum.
//
// Threading: the free functions are pure; a Base64Decoder belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace quorel::base {

// Characters that the padded encoding of `byte_count` bytes takes.
[[nodiscard]] constexpr std::size_t base64_encoded_size(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

// Appends the padded encoding of `bytes` to `out`, growing it at most once.
void base64_append(std::string& out, std::string_view bytes);

// Decodes one whole text. Errors read "illegal base64 data at input byte N" (N counts from 0
// over the whole text, line breaks included).
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// Decodes a text that arrives in pieces, with the rules of base64_decode. After the first
// error further input is ignored and finish() reports that error.
class Base64Decoder {
 public:
  // `expected_chars` only sizes the output buffer up front.
  explicit Base64Decoder(std::size_t expected_chars = 0);

  void feed(std::string_view part);
  // The decoded bytes, or the first error (also for a text that ends inside a quantum).
  [[nodiscard]] Result<std::string> finish() &&;

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Each returns the output cursor after the bytes it wrote.
  char* decode_into(std::string_view part, char* out);
  char* decode_char(char c, std::size_t position, char* out);
  char* begin_padding(std::size_t position, char* out);

  std::string out_;
  std::uint32_t quantum_ = 0;    // bits of the characters collected so far
  int collected_ = 0;            // characters in quantum_, 0 to 3
  int pads_wanted_ = 0;          // '=' still due after a padded quantum began
  bool ended_ = false;           // the padding is complete: only line breaks may follow
  std::size_t position_ = 0;     // characters fed so far
  std::size_t error_at_ = npos;  // position of the first bad character
};

}  // namespace quorel::base
