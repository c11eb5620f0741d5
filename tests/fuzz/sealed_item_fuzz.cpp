// A received text as the agent opens it (agent/sealed_items.h), with the passphrase the seed
// corpus was sealed with. A text that is no armour passes as it is; an armour either fails
// with a reason or opens to an item with valid UTF-8 texts that seals and opens again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/sealed_items.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

// Derived once: the derivation takes a good part of a second.
const agent::ItemSealer& Sealer() {
  static const agent::ItemSealer kSealer = *agent::ItemSealer::ForPassphrase("fuzzing passphrase");
  return kSealer;
}

void CheckOpen(std::string_view text) {
  const protocol::Content received{.kind = "text", .text = std::string(text)};
  auto opened = Sealer().Open(received);
  if (!agent::IsSealed(received)) {
    Require(opened && *opened == received, "a text that is no armour passes as it is");
    return;
  }
  if (!opened) {
    Require(!opened.error().Message().empty(), "an armour that does not open has a reason");
    return;
  }
  Require(IsValidUtf8(opened->kind) && IsValidUtf8(opened->text) && IsValidUtf8(opened->mime) &&
              IsValidUtf8(opened->name),
          "an opened item's texts are valid UTF-8");
  const auto again = Sealer().Open(Sealer().Seal(*opened).content);
  Require(again && *again == *opened, "an opened item seals and opens again unchanged");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorel::fuzz::CheckOpen(quorel::fuzz::AsText(data, size));
  return 0;
}
