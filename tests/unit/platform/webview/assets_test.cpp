/*
 * Tests serve_asset, which looks a request path up in an AssetTable of Brotli-compressed bytes and
 * returns the decoded text, a MIME type picked by extension, and a status of served, not_found or
 * damaged. The fixture compresses its inputs with the real Brotli encoder, so every test reads
 * genuine compressed streams.
 */
#include "platform/webview/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace tolvi::webview;

namespace {

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound plus slack, then
// shrinks it to the length BrotliEncoderCompress writes back into size.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t *>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

struct Assets : ::testing::Test {
  std::string big = std::string(300 * 1024, 'x') + "end"; // more than one output buffer
  std::vector<std::uint8_t> page = brotli("<!doctype html><p>hi</p>");
  std::vector<std::uint8_t> icon = brotli(big);
  std::vector<std::uint8_t> damaged = [] {
    auto b = brotli("some text that is long enough to be cut short somewhere in the middle");
    // Half a compressed stream is incomplete, so decoding it must report damage rather than
    // partial text.
    b.resize(b.size() / 2);
    return b;
  }();
  AssetTable table{{"/index.html", page}, {"/icon.png", icon}, {"/broken.js", damaged}};
};

} // namespace

// Everything from the first ? or # on is dropped before lookup, so all four spellings find
// /index.html.
TEST_F(Assets, PathIsCutAtQueryOrFragment) {
  for (auto path :
       {"/index.html", "/index.html?setup=1", "/index.html#step2", "/index.html?a=1#b"}) {
    auto served = serve_asset(table, path);
    ASSERT_EQ(served.status, AssetStatus::served) << path;
    EXPECT_EQ(served.bytes, "<!doctype html><p>hi</p>");
    EXPECT_EQ(served.mime_type, "text/html");
  }
}

TEST_F(Assets, LargeAssetDecompressesWhole) {
  auto served = serve_asset(table, "/icon.png");
  ASSERT_EQ(served.status, AssetStatus::served);
  EXPECT_EQ(served.bytes, big);
  EXPECT_EQ(served.mime_type, "image/png");
}

TEST_F(Assets, MissingAndDamaged) {
  EXPECT_EQ(serve_asset(table, "/nothing.html").status, AssetStatus::not_found);
  // Lookup is exact: a path without its leading slash, or in another case, finds nothing.
  EXPECT_EQ(serve_asset(table, "index.html").status, AssetStatus::not_found);
  EXPECT_EQ(serve_asset(table, "/INDEX.HTML").status, AssetStatus::not_found);
  auto broken = serve_asset(table, "/broken.js");
  EXPECT_EQ(broken.status, AssetStatus::damaged);
  EXPECT_FALSE(broken.error.empty());
}

TEST(MimeType, ByExtension) {
  // Extensions match without regard to case; a dot only in a folder name leaves the file with no
  // extension, giving the octet-stream default.
  EXPECT_EQ(mime_type_for("/a/b.CSS"), "text/css");
  EXPECT_EQ(mime_type_for("/x.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/x.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/x.json"), "application/json");
  EXPECT_EQ(mime_type_for("/dir.d/file"), "application/octet-stream");
}
