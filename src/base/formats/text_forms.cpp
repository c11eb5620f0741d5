#include "base/formats/text_forms.h"

#include "base/core/utf8.h"

namespace quorel::base {

bool IsSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view TrimTrailingSlashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedRune decoded = DecodeRune(text.substr(begin));
    if (!IsSpace(decoded.rune)) break;
    begin += decoded.size;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const DecodedRune decoded = DecodeRune(text.substr(at));
    at += decoded.size;
    if (!IsSpace(decoded.rune)) end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorel::base
