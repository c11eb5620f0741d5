#include "support/images.h"

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string_view>

namespace quorel::testing {
namespace {

std::string RandomPixels(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

void AppendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void AppendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Length, type, data and the CRC-32 of type and data.
void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
  AppendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  png += body;
  AppendBigEndian32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                          static_cast<uInt>(body.size()))));
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("zlib compress2 failed");
  }
  packed.resize(size);
  return packed;
}

// One TIFF directory entry: tag, type, count and a value that fits in four bytes or an offset.
void AppendEntry(std::string& tiff, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                 std::uint32_t value) {
  constexpr std::uint16_t kShortType = 3;
  AppendLittleEndian(tiff, tag, 2);
  AppendLittleEndian(tiff, type, 2);
  AppendLittleEndian(tiff, count, 4);
  // A single SHORT sits in the first two bytes of the value field.
  AppendLittleEndian(tiff, value, type == kShortType && count == 1 ? 2 : 4);
  if (type == kShortType && count == 1) AppendLittleEndian(tiff, 0, 2);
}

}  // namespace

std::string PngImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  const std::size_t row = std::size_t{width} * 3;
  const std::string pixels = RandomPixels(row * height, seed);
  std::string raw;
  raw.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter type None
    raw.append(pixels, y * row, row);
  }
  std::string header;
  AppendBigEndian32(header, width);
  AppendBigEndian32(header, height);
  header += std::string_view("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", Deflate(raw));
  AppendChunk(png, "IEND", "");
  return png;
}

std::string TiffImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  constexpr std::uint16_t kShortType = 3, kLongType = 4, kRationalType = 5;
  constexpr std::uint32_t kEntries = 12;
  constexpr std::uint32_t kDirectory = 8;
  constexpr std::uint32_t kBitsOffset = kDirectory + 2 + kEntries * 12 + 4;
  constexpr std::uint32_t kXResolutionOffset = kBitsOffset + 6;
  constexpr std::uint32_t kYResolutionOffset = kXResolutionOffset + 8;
  constexpr std::uint32_t kPixelsOffset = kYResolutionOffset + 8;
  const std::uint32_t pixel_bytes = width * height * 3;

  std::string tiff("II*\0", 4);
  AppendLittleEndian(tiff, kDirectory, 4);
  AppendLittleEndian(tiff, kEntries, 2);
  AppendEntry(tiff, 256, kLongType, 1, width);                   // ImageWidth
  AppendEntry(tiff, 257, kLongType, 1, height);                  // ImageLength
  AppendEntry(tiff, 258, kShortType, 3, kBitsOffset);            // BitsPerSample
  AppendEntry(tiff, 259, kShortType, 1, 1);                      // Compression: none
  AppendEntry(tiff, 262, kShortType, 1, 2);                      // PhotometricInterpretation: RGB
  AppendEntry(tiff, 273, kLongType, 1, kPixelsOffset);           // StripOffsets
  AppendEntry(tiff, 277, kShortType, 1, 3);                      // SamplesPerPixel
  AppendEntry(tiff, 278, kLongType, 1, height);                  // RowsPerStrip
  AppendEntry(tiff, 279, kLongType, 1, pixel_bytes);             // StripByteCounts
  AppendEntry(tiff, 282, kRationalType, 1, kXResolutionOffset);  // XResolution
  AppendEntry(tiff, 283, kRationalType, 1, kYResolutionOffset);  // YResolution
  AppendEntry(tiff, 296, kShortType, 1, 2);                      // ResolutionUnit: inch
  AppendLittleEndian(tiff, 0, 4);                                // no further directory
  for (int sample = 0; sample < 3; ++sample) AppendLittleEndian(tiff, 8, 2);
  for (int axis = 0; axis < 2; ++axis) {
    AppendLittleEndian(tiff, 72, 4);
    AppendLittleEndian(tiff, 1, 4);
  }
  tiff += RandomPixels(pixel_bytes, seed);
  return tiff;
}

}  // namespace quorel::testing
