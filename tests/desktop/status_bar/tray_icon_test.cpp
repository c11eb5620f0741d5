/*
 * Decodes the PNG returned by TrayIcon() once for each test and checks its pixels in two ways. One
 * test probes single points where the shape changes, each with its reason, and the other rebuilds
 * all 32 rows as text and compares them with a drawing. Both first assert the pixel count, because
 * a failed decode yields an empty vector and indexing it would throw.
 */
#include "desktop/status_bar/tray_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel::desktop {
namespace {

// Four one-byte channels in this order match PNG_FORMAT_RGBA, so libpng can write straight into an
// array of Pixel.
struct Pixel {
  std::uint8_t r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
// Comparison covers the colour channels too, so a fully transparent pixel with a leftover colour
// does not equal kClear.
constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kGreen{49, 95, 73, 255};
constexpr Pixel kWhite{255, 255, 255, 255};

// The icon as a person would draw it: '.' transparent, 'g' green, 'w' white.
constexpr std::array<const char*, 32> kReference = {
    "................................", "................................",
    "................g...............", "...........ggggggggggg..........",
    ".........ggggggggggggggg........", "........ggggggggggggggggg.......",
    ".......ggggggggggggggggggg......", "......gggggggwwwwwwgggggggg.....",
    ".....ggggggggwwwwwwggggggggg....", "....ggggggwwwwwwwwwwwwggggggg...",
    "....ggggggwggwwwwwwggwggggggg...", "...gggggggwggwwwwwwggwgggggggg..",
    "...gggggggwggggggggggwgggggggg..", "...gggggggwggggggggggwgggggggg..",
    "...gggggggwggggggggggwgggggggg..", "...gggggggwggggggggggwgggggggg..",
    "..ggggggggwggggggggggwgggggggg..", "...gggggggwggggggggggwgggggggg..",
    "...gggggggwggggggggggwgggggggg..", "...gggggggwggggggggggwgggggggg..",
    "...gggggggwggggggggggwgggggggg..", "...gggggggwggggggggggwgggggggg..",
    "....ggggggwggggggggggwggggggg...", "....ggggggwwwwwwwwwwwwggggggg...",
    ".....ggggggggggggggggggggggg....", "......ggggggggggggggggggggg.....",
    ".......ggggggggggggggggggg......", "........ggggggggggggggggg.......",
    ".........ggggggggggggggg........", "...........ggggggggggg..........",
    "................................", "................................",
};

std::vector<Pixel> Decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  // These are EXPECTs because ASSERT cannot be used in a function that returns a value. They also
  // catch a 64 by 16 image, which has the right 1024 pixels in the wrong shape.
  EXPECT_EQ(image.width, 32U);
  EXPECT_EQ(image.height, 32U);
  image.format = PNG_FORMAT_RGBA;
  std::vector<Pixel> pixels(static_cast<std::size_t>(image.width) * image.height);
  // A row stride of 0 means tightly packed rows, here 32 * 4 = 128 bytes.
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  return pixels;
}

class TrayIconTest : public ::testing::Test {
 protected:
  // Rows are stored top to bottom, so (21, 23) is index 23 * 32 + 21 = 757.
  [[nodiscard]] Pixel At(int x, int y) const { return pixels_.at(static_cast<std::size_t>(y * 32 + x)); }
  const std::vector<Pixel> pixels_ = Decode(TrayIcon());
};

TEST_F(TrayIconTest, EdgePixels) {
  ASSERT_EQ(pixels_.size(), 32U * 32U);
  const struct {
    int x, y;
    Pixel expected;
    const char* why;
  } cases[] = {
      {16, 16, kGreen, "centre"},
      {0, 0, kClear, "corner"},
      {2, 2, kClear, "inside the drawn square, outside the disc"},
      {16, 2, kGreen, "distance exactly 14, top"},
      {2, 16, kGreen, "distance exactly 14, left"},
      {30, 16, kClear, "distance 14 but outside the drawn square"},
      {16, 30, kClear, "distance 14 but outside the drawn square"},
      {10, 9, kWhite, "frame corner"},
      {21, 23, kWhite, "frame corner"},
      {15, 8, kWhite, "clip"},
      {16, 12, kGreen, "inside the frame, below the clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ") " << c.why);
    EXPECT_EQ(At(c.x, c.y), c.expected);
  }
}

TEST_F(TrayIconTest, MatchesTheReferenceRendering) {
  ASSERT_EQ(pixels_.size(), 32U * 32U);
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x) {
      const Pixel p = At(x, y);
      // A blended edge colour becomes '?', which the reference never contains, so its row fails
      // and the printed text shows where.
      row += p == kGreen ? 'g' : p == kWhite ? 'w' : p == kClear ? '.' : '?';
    }
    EXPECT_EQ(row, kReference[static_cast<std::size_t>(y)]) << "row " << y;
  }
}

}  // namespace
}  // namespace quorel::desktop
