/*
 * Copies an X root window into packed RGB rows, which can then be counted by colour or written as
 * a PNG. TakeScreenshot converts the server's four-byte pixels to three bytes each, and Count and
 * SavePng rely on that layout without row padding.
 */
#include "support/screenshot_linux.h"

#include <png.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quorel::testing {

// The region is clipped to the picture, so a larger one counts the whole picture and a zero or
// negative size counts nothing.
std::size_t Screenshot::Count(Rgb colour, int region_width, int region_height) const {
  std::size_t count = 0;
  for (int y = 0; y < std::min(region_height, height); ++y) {
    for (int x = 0; x < std::min(region_width, width); ++x) {
      // In a picture 100 pixels wide, the pixel at x = 2, y = 1 starts at byte (1 * 100 + 2) * 3 =
      // 306.
      const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (pixel[0] == colour.red && pixel[1] == colour.green && pixel[2] == colour.blue) ++count;
    }
  }
  return count;
}

bool Screenshot::SavePng(const std::string& path) const {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // The 0 before the pixels means they are 8-bit already; the 0 after them lets libpng derive the
  // row stride from the width, which fits rows without padding.
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

std::optional<Screenshot> TakeScreenshot(const std::string& display) {
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for,
  // and the object still needs xcb_disconnect.
  if (xcb_connection_has_error(connection.get()) != 0) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  // The conversion below assumes blue in the lowest byte, so servers with the other byte order are
  // refused.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  // The plane mask ~0U asks for all bit planes.
  const auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                    screen->width_in_pixels, screen->height_in_pixels, ~0U);
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(connection.get(), cookie, nullptr), &std::free);
  if (!reply || (reply->depth != 24 && reply->depth != 32)) return std::nullopt;
  Screenshot shot;
  shot.width = screen->width_in_pixels;
  shot.height = screen->height_in_pixels;
  const std::size_t pixels = static_cast<std::size_t>(shot.width) * shot.height;
  // Guards the reads below: 1920 x 1080 is 2073600 pixels, so at least 8294400 bytes must have
  // come.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < pixels * 4) return std::nullopt;
  // Depth 24 and 32 come as 4 bytes a pixel, blue first in the least-significant-first order.
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  shot.rgb.resize(pixels * 3);
  for (std::size_t index = 0; index < pixels; ++index) {
    shot.rgb[index * 3] = data[index * 4 + 2];
    shot.rgb[index * 3 + 1] = data[index * 4 + 1];
    shot.rgb[index * 3 + 2] = data[index * 4];
  }
  return shot;
}

}  // namespace quorel::testing
