/*
 * Exercises window icon loading from the project's ICO file. icon_size_or_default turns a system
 * metric into a size, pick_icon_image chooses the directory entry nearest that size, and
 * load_window_icon decodes the chosen image to tightly packed RGBA. A last test feeds broken files
 * to both load_window_icon and parse_ico.
 */
#include "platform/webview/window_icon.h"

#include "unit/file_bytes.h"

#include <gtest/gtest.h>

namespace tolvi::webview {
namespace {

using tolvi::test::file_bytes;
using tolvi::test::source_path;

// The static local reads the file on the first call only and hands every later caller the same
// bytes.
const std::vector<std::uint8_t> &icon_file() {
  static const std::vector<std::uint8_t> ico = file_bytes(source_path("icons/icon.ico"));
  return ico;
}

// Builds square entries with no image data, so picking is tested by size alone.
std::vector<IcoEntry> entries_of_sizes(std::initializer_list<unsigned> sizes) {
  std::vector<IcoEntry> out;
  for (unsigned s : sizes)
    out.push_back({s, s, {}});
  return out;
}

// Zero and negative metrics fall back to 32, while positive ones pass through unchanged.
TEST(WindowIcon, MetricOfZeroOrLessIs32) {
  EXPECT_EQ(icon_size_or_default(0), 32u);
  EXPECT_EQ(icon_size_or_default(-5), 32u);
  EXPECT_EQ(icon_size_or_default(48), 48u);
}

TEST(WindowIcon, PicksTheImageThatFitsBest) {
  auto entries = entries_of_sizes({16, 24, 32, 48, 64, 256});
  struct Case {
    unsigned width, height;
    std::size_t index;
  };
  // Ties go to the larger image: 40 is 8 from both 32 and 48 and picks index 3. For 32x48, the 32
  // image misses by 16 in height and the 48 image by 16 in width, so 48 wins again. Requests past
  // either end take the smallest or the largest image.
  const Case cases[] = {
      {32, 32, 2}, {16, 16, 0},   {256, 256, 5},
      {1, 1, 0},   {300, 300, 5}, {40, 40, 3}, // as far from 32 as from 48: the larger
      {20, 20, 1},                             // between 16 and 24: the larger
      {50, 50, 3}, {100, 100, 4}, {32, 48, 3}, // 32 misses by 16, 48 by 16: the larger
  };
  for (const Case &c : cases)
    EXPECT_EQ(pick_icon_image(entries, c.width, c.height), c.index) << c.width << "x" << c.height;
  // An empty directory gives no index rather than a default one.
  EXPECT_EQ(pick_icon_image({}, 32, 32), std::nullopt);
}

TEST(WindowIcon, LoadsAtTheMetricAnd32WhereItIsUnknown) {
  struct Case {
    image::IconMetric metric;
    unsigned width, height;
  };
  // Metrics of zero or less load at 32x32, and a positive metric, even a non-square one like
  // 40x20, sets the output size exactly.
  const Case cases[] = {
      {{0, 0}, 32, 32}, {{-3, 0}, 32, 32}, {{48, 48}, 48, 48}, {{40, 20}, 40, 20}};
  for (const Case &c : cases) {
    auto icon = load_window_icon(icon_file(), c.metric);
    ASSERT_TRUE(icon) << c.metric.width << "x" << c.metric.height;
    EXPECT_EQ(icon->width, c.width);
    EXPECT_EQ(icon->height, c.height);
    // Four bytes per pixel with no row padding, e.g. 40*20*4 = 3200 bytes.
    EXPECT_EQ(icon->rgba.size(), std::size_t(c.width) * c.height * 4);
  }
  // RGBA: the corners of the tile are clear, its middle is opaque.
  auto icon = load_window_icon(icon_file(), {0, 0});
  ASSERT_TRUE(icon);
  // Byte 3 is the alpha of the top-left pixel.
  EXPECT_EQ(icon->rgba[3], 0);
  // Pixel (16,16) of a 32-wide image starts at (16*32+16)*4 = 2112, and byte 3 after that start is
  // its alpha.
  EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(WindowIcon, NoIconFromABrokenIconFile) {
  auto ico = file_bytes(source_path("icons/icon.ico"));
  EXPECT_FALSE(load_window_icon({}, {32, 32}));
  // Forty bytes hold the 6-byte header and only two 16-byte records, short of the directory, which
  // has at least three.
  EXPECT_FALSE(load_window_icon(std::span(ico).first(40), {32, 32})); // directory cut short

  auto garbled = ico; // the 32 px image's PNG data overwritten
  auto entries = parse_ico(ico);
  ASSERT_TRUE(entries);
  // The entry's data span points into ico, so its distance from ico.data() is the image's file
  // offset; garbled is a same-sized copy, so that offset applies to it too.
  std::size_t offset = (*entries)[2].data.data() - ico.data();
  std::fill_n(garbled.begin() + offset, (*entries)[2].data.size(), 0xAB);
  EXPECT_FALSE(load_window_icon(garbled, {32, 32}));

  auto outside = ico; // an image said to lie past the end of the file
  // ICO records start after the 6-byte header and are 16 bytes each, with bytes 12 to 15 holding
  // the little-endian image offset. Setting record 2's low byte to 0xFF and high byte to 0x7F
  // moves it far past the end, which parse_ico itself must refuse.
  outside[6 + 16 * 2 + 12] = 0xFF;
  outside[6 + 16 * 2 + 15] = 0x7F;
  EXPECT_FALSE(parse_ico(outside));
}

} // namespace
} // namespace tolvi::webview
