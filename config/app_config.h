// The application configuration: the program's identity, its one window
// "main", the embedded assets, the default window icon made from the
// program's icon file and the access rules, as one record for the window
// layer.
//
// Everything here is fixed when the program is built. Start-up builds the
// record once, on its configuration thread:
//
//   auto cfg = config::build_app_config(config::embedded_assets());
//   if (!cfg) ... // the configuration failed: end the program
#pragma once

#include "base/result.h"
#include "platform/webview/application.h"

namespace tolvi::config {

// The two embedded assets, "/index.html" (the setup page) and "/icon.png"
// (the product image), each one Brotli stream made at build time.
webview::AssetTable embedded_assets();

// Builds the configuration around the given asset table. Fails only when the
// version text is not a semantic version.
Result<webview::AppConfig> build_app_config(webview::AssetTable assets);

} // namespace tolvi::config
