// Serving the embedded assets under the local origin: a request path is cut
// at the first "?" or "#", looked up in the asset table and, on a hit,
// decompressed from its Brotli stream.
//
//   auto asset = serve_asset(config.assets, "/index.html?setup=1");
//   if (asset) answer(asset->bytes, asset->mime_type);
#pragma once

#include "base/result.h"
#include "platform/webview/application.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvi::webview {

struct ServedAsset {
  std::string bytes;
  std::string_view mime_type;
};

// None when no asset has that path; an error when its stream is damaged.
std::optional<Result<ServedAsset>> serve_asset(const AssetTable &assets, std::string_view path);

// The Content-Type for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

} // namespace tolvi::webview
