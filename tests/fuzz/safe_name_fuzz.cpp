// File names from the clipboard and the network, made safe to use as one path element. The
// result is never empty, ".", or "..", holds no "/", "\", control byte, DEL or bidirectional
// formatting character, is valid UTF-8 of at most 255 bytes without white space at its start,
// and keeps a short extension of a name that had to be cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/core/utf8.h"
#include "base/formats/text_forms.h"
#include "clipboard/copied_items.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

bool HasForbiddenByte(std::string_view name) {
  return std::ranges::any_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\';
  });
}

bool HasBidiControl(std::string_view name) {
  while (!name.empty()) {
    const auto [rune, size] = base::DecodeRune(name);
    if (rune == 0x061C || rune == 0x200E || rune == 0x200F || (rune >= 0x202A && rune <= 0x202E) ||
        (rune >= 0x2066 && rune <= 0x2069))
      return true;
    name.remove_prefix(size);
  }
  return false;
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel;
  using namespace quorel::fuzz;
  const std::string_view value = AsText(data, size);
  const std::string name = clipboard::SafeName(value);
  Require(!name.empty() && name != "." && name != "..", "a name is never empty, . or ..");
  Require(!HasForbiddenByte(name), "a name holds no separator or control byte");
  Require(name.size() <= kMaxNameBytes, "a name fits in 255 bytes");
  Require(IsValidUtf8(name), "a name is valid UTF-8");
  Require(!HasBidiControl(name), "a name holds no bidirectional formatting character");
  Require(base::TrimSpace(name).data() == name.data(), "a name starts with no white space");
  // A cut lands at most three bytes short of the limit; shorter names were not cut.
  if (name.size() + 3 < kMaxNameBytes) {
    Require(base::TrimSpace(name) == name, "an uncut name is trimmed");
    Require(clipboard::SafeName(name) == name, "a safe name is kept");
  }
  // A long name with a short extension keeps it.
  const auto dot = name.rfind('.');
  const auto separator = value.find_last_of("/\\");
  const std::string last(separator == std::string_view::npos ? value : value.substr(separator + 1));
  if (last.size() > kMaxNameBytes && !HasForbiddenByte(last) && !HasBidiControl(last) && IsValidUtf8(last) &&
      base::TrimSpace(last) == last) {
    const auto original_dot = last.rfind('.');
    if (original_dot != std::string::npos && original_dot != 0 && last.size() - original_dot <= 32) {
      Require(dot != std::string::npos && name.substr(dot) == last.substr(original_dot),
              "a short extension is kept");
    }
  }
  return 0;
}
