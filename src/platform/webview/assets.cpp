/*
 * Serves embedded assets. serve_asset cuts the query and fragment off a request path and finds the
 * entry with exactly that path by a linear scan. It then decompresses the whole Brotli stream and
 * pairs the bytes with a MIME type chosen from the file extension. A decoding failure becomes a
 * damaged result carrying the decoder's message.
 */
#include "platform/webview/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace tolvi::webview {

namespace {

// Frees the decoder on every return path of brotli_decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState *s) const { BrotliDecoderDestroyInstance(s); }
};

// ASCII-only lower-casing that does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

} // namespace

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state)
    return fail("out of memory");
  std::string out;
  size_t avail_in = stream.size();
  const uint8_t *next_in = stream.data();
  // Each pass of the loop reuses this 64 KiB stack buffer and appends whatever the decoder wrote
  // to `out`.
  char buf[64 * 1024];
  for (;;) {
    size_t avail_out = sizeof buf;
    auto *next_out = reinterpret_cast<uint8_t *>(buf);
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                            nullptr);
    // Appended before rc is checked, so output written on the final or failing call is kept.
    out.append(buf, sizeof buf - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS)
      return out;
    // The buffer filled up before the stream ended, so the loop decodes again into an empty
    // buffer.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      continue;
    // The whole stream was handed over at once, so needing more input means it ends early.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return fail("truncated Brotli stream");
    return fail(std::string("damaged Brotli stream: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},    {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},       {".txt", "text/plain"},
      {".wasm", "application/wasm"}};
  // The extension comes from the last segment only: "/a.b/file" falls back to octet-stream, and
  // "/Index.HTML" gives ".html", which maps to text/html.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = lower(name.substr(dot));
    for (auto [e, type] : types)
      if (e == ext)
        return type;
  }
  return "application/octet-stream";
}

ServedAsset serve_asset(const AssetTable &assets, std::string_view path) {
  // "/app.js?v=2#top" becomes "/app.js"; the match is exact and case-sensitive.
  path = path.substr(0, path.find_first_of("?#"));
  for (const auto &asset : assets) {
    if (asset.path != path)
      continue;
    auto bytes = brotli_decompress(asset.brotli);
    if (!bytes)
      return {AssetStatus::damaged, {}, {}, std::move(bytes.error())};
    return {AssetStatus::served, std::move(*bytes), mime_type_for(path), {}};
  }
  // No entry has this path, so a default-constructed ServedAsset is returned.
  return {};
}

} // namespace tolvi::webview
