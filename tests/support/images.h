// Valid image files built in memory, for tests and benchmarks that move images through real
// clipboards: an 8-bit RGB PNG and an uncompressed 8-bit RGB baseline TIFF. The pixels are
// pseudo-random from `seed` (the same seed gives the same bytes), so they do not compress and
// the file size follows the pixel count: about 3 bytes per pixel plus a few hundred.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace quorel::testing {

[[nodiscard]] std::string PngImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
[[nodiscard]] std::string TiffImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

}  // namespace quorel::testing
