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
[[nodiscard]] constexpr std::size_t Base64EncodedSize(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

// Appends the padded encoding of `bytes` to `out`, growing it at most once.
void Base64Append(std::string& out, std::string_view bytes);

// Decodes one whole text. Errors read "illegal base64 data at input byte N" (N counts from 0
// over the whole text, line breaks included).
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

// Decodes a text that arrives in pieces, with the rules of Base64Decode. After the first
// error further input is ignored and Finish() reports that error.
class Base64Decoder {
 public:
  // `expected_chars` only sizes the output buffer up front.
  explicit Base64Decoder(std::size_t expected_chars = 0);

  void Feed(std::string_view part);
  // The decoded bytes, or the first error (also for a text that ends inside a quantum).
  [[nodiscard]] Result<std::string> Finish() &&;

 private:
  static constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

  // Each returns the output cursor after the bytes it wrote.
  char* DecodeInto(std::string_view part, char* out);
  char* DecodeChar(char c, std::size_t position, char* out);
  char* BeginPadding(std::size_t position, char* out);

  std::string out_;
  std::uint32_t quantum_ = 0;     // bits of the characters collected so far
  int collected_ = 0;             // characters in quantum_, 0 to 3
  int pads_wanted_ = 0;           // '=' still due after a padded quantum began
  bool ended_ = false;            // the padding is complete: only line breaks may follow
  std::size_t position_ = 0;      // characters fed so far
  std::size_t error_at_ = kNpos;  // position of the first bad character
};

}  // namespace quorel::base
