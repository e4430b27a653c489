// Stand-ins for the command dispatcher and the application configuration
// while those are not linked in. Weak: the real definitions replace them.
#include "lib/page_call.h"
#include "platform/webview/app_config.h"
#include "platform/webview/page_scripts.h"

#include <brotli/encode.h>

#include <string_view>
#include <vector>

namespace tolvi {

// Answers get_settings with first-run settings, and open_setup by sending the window to the setup
// page; true means a reply went out, while any other name, or open_setup without a window, returns
// false unanswered.
__attribute__((weak)) bool dispatch_command(PageCall call) {
  if (call.name == "get_settings") {
    call.reply.send(Reply::value(
        {{"setupDone", false}, {"scannerName", ""}, {"scannerUrl", ""}, {"inboxFolder", ""}}));
    return true;
  }
  if (call.name == "open_setup" && call.window) {
    call.window->navigate(std::string(webview::kLocalOrigin) + "/index.html?setup=1");
    call.reply.send(Reply::value(nullptr));
    return true;
  }
  return false;
}

namespace config {

namespace {
constexpr std::string_view kPlaceholderPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Tolvi</title></head>
<body><h1>Tolvi Desktop</h1><p>The setup wizard is not built in yet.</p></body></html>
)";

// The buffer starts at the encoder's worst-case bound, and `size`, passed in as that room, comes
// back as the bytes written, to which the buffer is cut.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t *>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}
} // namespace

__attribute__((weak)) webview::AssetTable embedded_assets() {
  // Compressed on the first call only; later calls reuse the same bytes.
  static const std::vector<std::uint8_t> page = compress(kPlaceholderPage);
  return {{"/index.html", page}};
}

// Always succeeds: one main window of 1280 by 820, no smaller than 900 by 600, opened at
// index.html, with the given assets moved in and the core and dialog page scripts.
__attribute__((weak)) Result<webview::AppConfig> build_app_config(webview::AssetTable assets) {
  webview::AppConfig c;
  c.product_name = "Tolvi Desktop";
  c.version = "0.1.0";
  c.identifier = "app.tolvi.desktop";
  c.package = {"Tolvi Desktop", {0, 1, 0, "", ""}, "", "", "tolvi-desktop"};
  webview::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Tolvi";
  w.width = 1280;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 600;
  c.windows.push_back(w);
  c.assets = std::move(assets);
  c.page_scripts = {webview::kCoreApiScript, webview::kDialogApiScript};
  return c;
}

} // namespace config
} // namespace tolvi
