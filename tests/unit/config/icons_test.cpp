/*
 * Checks the icon assets in the source tree. Each PNG header must show the expected square size,
 * 8-bit depth and colour type. The ICO must hold six images in a fixed size order, with matching
 * directory fields, and must be byte-identical to the embedded window icon. The desktop entry must
 * carry its key lines. png_header reads the fixed fields at the start of a PNG, expect_png turns
 * them into test expectations, and each entry that parse_ico splits out of the ICO goes through
 * the same check.
 */
#include "config/embedded_data.h"
#include "platform/webview/window_icon.h"

#include "unit/file_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolvi::config {
namespace {

using tolvi::test::file_bytes;
using tolvi::test::source_path;
using webview::parse_ico;

// Fields read from the IHDR chunk. colour_type holds the PNG code, and kRgb and kRgba are the two
// codes these tests expect.
struct PngHeader {
  unsigned width = 0, height = 0, depth = 0, colour_type = 0;
};
constexpr unsigned kRgb = 2, kRgba = 6;

// Returns nullopt unless the bytes start with the PNG signature and the first chunk type at offset
// 12 is IHDR. The 33-byte minimum is 8 signature bytes, 4 length, 4 type, 13 IHDR data bytes and 4
// CRC bytes, so every read below stays in range.
std::optional<PngHeader> png_header(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 33 || !std::equal(std::begin(signature), std::end(signature), b.begin()) ||
      std::string_view(reinterpret_cast<const char *>(b.data()) + 12, 4) != "IHDR")
    return std::nullopt;
  // Reads big-endian. Width at 16 and height at 20 follow the signature (8), the chunk length (4)
  // and the type (4). Bit depth and colour type are the single bytes at 24 and 25.
  auto be32 = [&](std::size_t at) {
    return unsigned(b[at]) << 24 | unsigned(b[at + 1]) << 16 | unsigned(b[at + 2]) << 8 | b[at + 3];
  };
  return PngHeader{be32(16), be32(20), b[24], b[25]};
}

void expect_png(std::span<const std::uint8_t> bytes, unsigned size, unsigned colour_type,
                const std::string &what) {
  auto h = png_header(bytes);
  // ASSERT returns from this helper only, so the caller's next expect_png still runs and reports
  // its own file.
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
    // The ICO header takes 6 bytes and each directory entry 16. Planes sit at entry offsets 4–5
    // and bit count at 6–7, both little-endian, so for image 2 the planes are bytes 38 and 39.
    EXPECT_EQ(ico[at + 4] | ico[at + 5] << 8, 1) << what;
    EXPECT_EQ(ico[at + 6] | ico[at + 7] << 8, 32) << what;
  }
  // The window icon comes from this very file.
  auto embedded = embedded::icon_ico();
  // The four-iterator std::equal also fails when the two lengths differ, so a truncated or padded
  // embedded copy is caught.
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), ico.begin(), ico.end()));
}

TEST(IconFiles, DesktopEntryStartsTheProgramWithItsIcon) {
  // If the file cannot be opened, the text stays empty and every find below fails, naming the line
  // it missed.
  std::ifstream in(source_path("icons/tolvi-desktop.desktop"));
  std::stringstream text;
  text << in.rdbuf();
  // Each key line is matched with its leading newline, so it must start a line rather than end a
  // longer key. It is also matched with its trailing newline, so the value must end there.
  for (const char *line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Tolvi Desktop\n",
                           "\nExec=tolvi-desktop\n", "\nIcon=tolvi-desktop\n"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

} // namespace
} // namespace tolvi::config
