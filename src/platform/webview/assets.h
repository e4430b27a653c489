// Serving the embedded assets under the local origin: a request path is cut
// at the first "?" or "#", looked up in the asset table and, on a hit,
// decompressed from its Brotli stream.
//
//   auto asset = serve_asset(config.assets, "/index.html?setup=1");
//   if (asset.status == AssetStatus::served) answer(asset.bytes, asset.mime_type);
#pragma once

#include "base/result.h"
#include "platform/webview/application.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvi::webview {

enum class AssetStatus {
  served,    // `bytes` and `mime_type` hold the asset
  not_found, // no asset has that path
  damaged,   // its stream does not decompress; `error` says why
};

struct ServedAsset {
  AssetStatus status = AssetStatus::not_found;
  std::string bytes;
  std::string_view mime_type;
  std::string error;
};

ServedAsset serve_asset(const AssetTable &assets, std::string_view path);

// The Content-Type for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

} // namespace tolvi::webview
