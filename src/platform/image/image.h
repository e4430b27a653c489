// Decoding of the program's own icon images and the desktop's icon metric.
//
// The window layer loads the default window icon from the program's icon
// images at start-up; it needs a PNG decoded to straight RGBA at a chosen size
// and the size the desktop uses for large icons. Both stay behind this header
// so that the window layer's GTK-free part and its tests include no GTK
// header.
//
//   auto icon = image::decode_scaled(png_bytes, 32, 32);
//   if (icon) use(icon->pixels); // 32 * 32 * 4 bytes
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tolvi::image {

struct Rgba {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels; // rows top to bottom, 4 bytes per pixel, straight alpha
};

// Decodes an image file held in memory (PNG and the other formats the
// decoder knows) and scales it to width x height; an image without alpha
// comes out opaque.
Result<Rgba> decode_scaled(std::span<const std::uint8_t> data, unsigned width, unsigned height);

struct IconMetric {
  int width = 0, height = 0; // 0: unknown
};

// The desktop's size for large (application) icons. Safe to call before the
// window system is opened and from any one thread.
IconMetric large_icon_metric();

} // namespace tolvi::image
