// One whole eSCL scan job: post the scan settings, learn the job's address,
// fetch pages from its next-document resource until the job ends, delete it.
//
//   auto pages = co_await run_scan_job(options); // base64 JPEG pages, or a sentence
//   if (pages) text = std::move(*pages).json();           // ["...","..."]
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "scanner/scan_options.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::scanner {

// "{scheme}://{authority}" of a base URL, cut from its text as written rather
// than taken from the URL parser, so that a relative job address keeps the
// base's own spelling (case, default port).
std::string url_origin(std::string_view base);
// The job's address from a Location value (already known to be printable).
// It stays on the base's host: an absolute value naming another host, or one
// that is no URL, gives its path and query on the base's origin, as devices
// with a wrong host in Location (a USB host name, a stale or truncated
// address) mean; nothing when such a value has no path (`http:`).
std::optional<std::string> job_address(std::string_view base, std::string_view location);
// A Location value that may be used: only tab and bytes 32 to 126.
bool usable_location(std::string_view value);

// The pages of a scan, held as base64 text inside the answer they become,
// ["page","page",...]: each body is encoded straight into the text as it
// arrives, so the text is written once and never rebuilt or copied whole.
class ScannedPages {
public:
  // Appends the base64 text of `body`; `most_left` is how many pages, this
  // one included, the job may still give.
  void add(std::string_view body, std::size_t most_left);
  std::size_t count() const { return count_; }
  // The finished JSON array.
  std::string json() &&;

private:
  void make_room(std::size_t page_text, std::size_t most_left);
  std::string text_ = "[";
  std::size_t count_ = 0;
};

// What one page and one job may hold. A 600 dpi colour A4 page as JPEG is
// 10 to 40 MB and a whole feeder batch as one PDF a few hundred MB; the pages
// are held as base64 text (a third more) until the answer.
inline constexpr std::size_t most_page_bytes = std::size_t(512) << 20;
inline constexpr std::size_t most_job_bytes = std::size_t(1) << 30;

// What a command answers when memory runs out while the pages come in.
extern const char scan_memory_sentence[];

rt::Task<Result<ScannedPages>> run_scan_job(const ScanOptions &options);

} // namespace tolvi::scanner
