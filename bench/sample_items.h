// Clipboard items the benchmarks share.
#pragma once

#include <random>
#include <string>

#include "protocol/content.h"

namespace quorel::bench {

// An image of the largest size allowed, of random bytes (which no encoding shortens).
inline protocol::Content TenMegabyteImage() {
  std::mt19937_64 generator(1);
  std::string bytes(protocol::kMaxBinaryBytes, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return protocol::Content{"image", "", base::Bytes(std::move(bytes)), "image/png", "clipboard.png"};
}

}  // namespace quorel::bench
