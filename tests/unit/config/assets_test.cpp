/*
 * Checks the two embedded assets, the page and the image, each stored as one Brotli stream. Each
 * stream is decoded with the Brotli library and compared with its source file. The page must equal
 * its source with the start-page token replaced, and must also equal the file the build step
 * wrote. A last test ties the start page to the service host.
 */
#include "config/app_config.h"
#include "config/build_settings.h"

#include "unit/file_bytes.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <memory>

namespace tolvi::config {
namespace {

using tolvi::test::file_bytes;
using tolvi::test::source_path;

// The placeholder in the page source that is replaced with the remote start page; none may remain
// in the embedded page.
constexpr std::string_view kToken = "@TOLVI_REMOTE_START_PAGE@";

// Decodes one whole Brotli stream; fails on a broken stream or trailing bytes.
std::optional<std::vector<std::uint8_t>> unbrotli(std::span<const std::uint8_t> in) {
  // The unique_ptr frees the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  std::vector<std::uint8_t> out;
  std::size_t available_in = in.size();
  const std::uint8_t *next_in = in.data();
  while (true) {
    std::uint8_t buffer[4096];
    std::size_t available_out = sizeof buffer;
    std::uint8_t *next_out = buffer;
    // Each call fills the 4096-byte buffer as far as it can, and whatever it wrote is appended
    // before the result is checked.
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(out) : std::nullopt;
    // All input is given at once, so a need for more input means a truncated stream and fails like
    // an error.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      return std::nullopt;
  }
}

// Replaces every occurrence, resuming after the inserted text so that text is never searched
// again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(EmbeddedAssets, HoldsThePageAndTheImage) {
  webview::AssetTable assets = embedded_assets();
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].path, "/index.html");
  EXPECT_EQ(assets[1].path, "/icon.png");
}

TEST(EmbeddedAssets, ImageIsOneBrotliStreamOfTheProductImage) {
  auto image = unbrotli(embedded_assets()[1].brotli);
  ASSERT_TRUE(image) << "not one whole Brotli stream";
  EXPECT_EQ(*image, file_bytes(source_path("ui/icon.png")));
}

TEST(EmbeddedAssets, PageIsOneBrotliStreamWithTheRemoteStartPageWrittenIn) {
  auto page = unbrotli(embedded_assets()[0].brotli);
  ASSERT_TRUE(page) << "not one whole Brotli stream";
  auto source = file_bytes(source_path("ui/index.html"));
  // An empty source would let an empty page pass the comparison.
  ASSERT_FALSE(source.empty());
  std::string expected =
      replace_all(std::string(source.begin(), source.end()), kToken, remote_start_page);
  std::string embedded(page->begin(), page->end());
  EXPECT_EQ(embedded, expected);
  EXPECT_EQ(embedded.find(kToken), std::string::npos);
  // The build step's own output is what went in.
  auto built = file_bytes(std::string(TOLVI_ASSET_DIR) + "/index.html");
  EXPECT_EQ(*page, built);
}

TEST(BuildSettings, RemoteStartPageIsOnTheServiceHost) {
  EXPECT_FALSE(service_host.empty());
  EXPECT_EQ(remote_start_page, "https://" + std::string(service_host) + "/app/");
}

} // namespace
} // namespace tolvi::config
