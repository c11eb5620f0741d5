// The pixels of an X display's root window, read with GetImage, for tests that check what a
// program shows: counted by colour and kept as PNG files for people to look at.
// Threading: plain values and functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::testing {

struct Rgb {
  std::uint8_t red, green, blue;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows from the top, 3 bytes per pixel

  // How many pixels of the rectangle at (0, 0) of the given size have exactly `colour`.
  [[nodiscard]] std::size_t Count(Rgb colour, int region_width, int region_height) const;
  // Writes an RGB PNG; false when it cannot.
  [[nodiscard]] bool SavePng(const std::string& path) const;
};

// The root window of `display` (a DISPLAY value) at 24 or 32 bits per pixel; nullopt when the
// display cannot be reached or read.
[[nodiscard]] std::optional<Screenshot> TakeScreenshot(const std::string& display);

}  // namespace quorel::testing
