#include "config/embedded_data.h"
#include "config/window_icon.h"

#include "unit/config/file_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolvi::config {
namespace {

using test::file_bytes;
using test::source_path;

struct PngHeader {
  unsigned width = 0, height = 0, depth = 0, colour_type = 0;
};
constexpr unsigned kRgb = 2, kRgba = 6;

std::optional<PngHeader> png_header(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 33 || !std::equal(std::begin(signature), std::end(signature), b.begin()) ||
      std::string_view(reinterpret_cast<const char *>(b.data()) + 12, 4) != "IHDR")
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return unsigned(b[at]) << 24 | unsigned(b[at + 1]) << 16 | unsigned(b[at + 2]) << 8 | b[at + 3];
  };
  return PngHeader{be32(16), be32(20), b[24], b[25]};
}

void expect_png(std::span<const std::uint8_t> bytes, unsigned size, unsigned colour_type,
                const std::string &what) {
  auto h = png_header(bytes);
  ASSERT_TRUE(h) << what << " is not a PNG image";
  EXPECT_EQ(h->width, size) << what;
  EXPECT_EQ(h->height, size) << what;
  EXPECT_EQ(h->depth, 8u) << what;
  EXPECT_EQ(h->colour_type, colour_type) << what;
}

TEST(IconFiles, HaveTheirSizesAndColourTypes) {
  expect_png(file_bytes(source_path("ui/icon.png")), 192, kRgb, "ui/icon.png");
  expect_png(file_bytes(source_path("icons/32x32.png")), 32, kRgba, "icons/32x32.png");
  expect_png(file_bytes(source_path("icons/128x128.png")), 128, kRgba, "icons/128x128.png");
}

TEST(IconFiles, IcoHoldsSixRgbaPngImagesInOrder) {
  auto ico = file_bytes(source_path("icons/icon.ico"));
  auto entries = parse_ico(ico);
  ASSERT_TRUE(entries) << entries.error();
  const unsigned sizes[] = {16, 24, 32, 48, 64, 256};
  ASSERT_EQ(entries->size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string what = "icon.ico image " + std::to_string(i);
    EXPECT_EQ((*entries)[i].width, sizes[i]) << what;
    EXPECT_EQ((*entries)[i].height, sizes[i]) << what;
    expect_png((*entries)[i].data, sizes[i], kRgba, what);
    // One plane, 32 bits per pixel, as the directory entry says.
    const std::size_t at = 6 + 16 * i;
    EXPECT_EQ(ico[at + 4] | ico[at + 5] << 8, 1) << what;
    EXPECT_EQ(ico[at + 6] | ico[at + 7] << 8, 32) << what;
  }
  // The window icon comes from this very file.
  auto embedded = embedded::icon_ico();
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), ico.begin(), ico.end()));
}

TEST(IconFiles, DesktopEntryStartsTheProgramWithItsIcon) {
  std::ifstream in(source_path("icons/tolvi-desktop.desktop"));
  std::stringstream text;
  text << in.rdbuf();
  for (const char *line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Tolvi Desktop\n",
                           "\nExec=tolvi-desktop\n", "\nIcon=tolvi-desktop\n"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

std::vector<IcoEntry> entries_of_sizes(std::initializer_list<unsigned> sizes) {
  std::vector<IcoEntry> out;
  for (unsigned s : sizes)
    out.push_back({s, s, {}});
  return out;
}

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
  const Case cases[] = {
      {32, 32, 2}, {16, 16, 0},   {256, 256, 5},
      {1, 1, 0},   {300, 300, 5}, {40, 40, 3}, // as far from 32 as from 48: the larger
      {20, 20, 1},                             // between 16 and 24: the larger
      {50, 50, 3}, {100, 100, 4}, {32, 48, 3}, // 32 misses by 16, 48 by 16: the larger
  };
  for (const Case &c : cases)
    EXPECT_EQ(pick_icon_image(entries, c.width, c.height), c.index) << c.width << "x" << c.height;
  EXPECT_EQ(pick_icon_image({}, 32, 32), std::nullopt);
}

TEST(WindowIcon, LoadsAtTheMetricAnd32WhereItIsUnknown) {
  struct Case {
    image::IconMetric metric;
    unsigned width, height;
  };
  const Case cases[] = {
      {{0, 0}, 32, 32}, {{-3, 0}, 32, 32}, {{48, 48}, 48, 48}, {{40, 20}, 40, 20}};
  for (const Case &c : cases) {
    auto icon = load_window_icon(embedded::icon_ico(), c.metric);
    ASSERT_TRUE(icon) << c.metric.width << "x" << c.metric.height;
    EXPECT_EQ(icon->width, c.width);
    EXPECT_EQ(icon->height, c.height);
    EXPECT_EQ(icon->rgba.size(), std::size_t(c.width) * c.height * 4);
  }
  // RGBA: the corners of the tile are clear, its middle is opaque.
  auto icon = load_window_icon(embedded::icon_ico(), {0, 0});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(WindowIcon, NoIconFromABrokenIconFile) {
  auto ico = file_bytes(source_path("icons/icon.ico"));
  EXPECT_FALSE(load_window_icon({}, {32, 32}));
  EXPECT_FALSE(load_window_icon(std::span(ico).first(40), {32, 32})); // directory cut short

  auto garbled = ico; // the 32 px image's PNG data overwritten
  auto entries = parse_ico(ico);
  ASSERT_TRUE(entries);
  std::size_t offset = (*entries)[2].data.data() - ico.data();
  std::fill_n(garbled.begin() + offset, (*entries)[2].data.size(), 0xAB);
  EXPECT_FALSE(load_window_icon(garbled, {32, 32}));

  auto outside = ico; // an image said to lie past the end of the file
  outside[6 + 16 * 2 + 12] = 0xFF;
  outside[6 + 16 * 2 + 15] = 0x7F;
  EXPECT_FALSE(parse_ico(outside));
}

} // namespace
} // namespace tolvi::config
