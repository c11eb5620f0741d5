#include "support/images.h"

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string_view>

namespace quorel::testing {
namespace {

std::string randomPixels(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

void appendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Length, type, data and the CRC-32 of type and data.
void appendChunk(std::string& png, std::string_view type, std::string_view data) {
  appendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  png += body;
  appendBigEndian32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                          static_cast<uInt>(body.size()))));
}

std::string deflate(const std::string& raw) {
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
void appendEntry(std::string& tiff, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                 std::uint32_t value) {
  constexpr std::uint16_t shortType = 3;
  appendLittleEndian(tiff, tag, 2);
  appendLittleEndian(tiff, type, 2);
  appendLittleEndian(tiff, count, 4);
  // A single SHORT sits in the first two bytes of the value field.
  appendLittleEndian(tiff, value, type == shortType && count == 1 ? 2 : 4);
  if (type == shortType && count == 1) appendLittleEndian(tiff, 0, 2);
}

}  // namespace

std::string pngImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  const std::size_t row = std::size_t{width} * 3;
  const std::string pixels = randomPixels(row * height, seed);
  std::string raw;
  raw.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter type None
    raw.append(pixels, y * row, row);
  }
  std::string header;
  appendBigEndian32(header, width);
  appendBigEndian32(header, height);
  header += std::string_view("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", deflate(raw));
  appendChunk(png, "IEND", "");
  return png;
}

std::string tiffImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  constexpr std::uint16_t shortType = 3, longType = 4, rationalType = 5;
  constexpr std::uint32_t entries = 12;
  constexpr std::uint32_t directory = 8;
  constexpr std::uint32_t bitsOffset = directory + 2 + entries * 12 + 4;
  constexpr std::uint32_t xResolutionOffset = bitsOffset + 6;
  constexpr std::uint32_t yResolutionOffset = xResolutionOffset + 8;
  constexpr std::uint32_t pixelsOffset = yResolutionOffset + 8;
  const std::uint32_t pixelBytes = width * height * 3;

  std::string tiff("II*\0", 4);
  appendLittleEndian(tiff, directory, 4);
  appendLittleEndian(tiff, entries, 2);
  appendEntry(tiff, 256, longType, 1, width);                  // ImageWidth
  appendEntry(tiff, 257, longType, 1, height);                 // ImageLength
  appendEntry(tiff, 258, shortType, 3, bitsOffset);            // BitsPerSample
  appendEntry(tiff, 259, shortType, 1, 1);                     // Compression: none
  appendEntry(tiff, 262, shortType, 1, 2);                     // PhotometricInterpretation: RGB
  appendEntry(tiff, 273, longType, 1, pixelsOffset);           // StripOffsets
  appendEntry(tiff, 277, shortType, 1, 3);                     // SamplesPerPixel
  appendEntry(tiff, 278, longType, 1, height);                 // RowsPerStrip
  appendEntry(tiff, 279, longType, 1, pixelBytes);             // StripByteCounts
  appendEntry(tiff, 282, rationalType, 1, xResolutionOffset);  // XResolution
  appendEntry(tiff, 283, rationalType, 1, yResolutionOffset);  // YResolution
  appendEntry(tiff, 296, shortType, 1, 2);                     // ResolutionUnit: inch
  appendLittleEndian(tiff, 0, 4);                              // no further directory
  for (int sample = 0; sample < 3; ++sample) appendLittleEndian(tiff, 8, 2);
  for (int axis = 0; axis < 2; ++axis) {
    appendLittleEndian(tiff, 72, 4);
    appendLittleEndian(tiff, 1, 4);
  }
  tiff += randomPixels(pixelBytes, seed);
  return tiff;
}

}  // namespace quorel::testing
