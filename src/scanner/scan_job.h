// One whole eSCL scan job: post the scan settings, learn the job's address,
// fetch pages from its next-document resource until the job ends, delete it.
//
//   auto pages = co_await run_scan_job(options); // base64 JPEG pages, or a sentence
//   if (pages) text = std::move(*pages).json();           // ["...","..."]
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "scanner/scan_options.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvi::scanner {

// "{scheme}://{authority}" of a base URL, cut from its text as written rather
// than taken from the URL parser, so that a relative job address keeps the
// base's own spelling (case, default port).
std::string url_origin(std::string_view base);
// The job's address from a Location value (already known to be printable).
std::string job_address(std::string_view base, std::string_view location);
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

rt::Task<Result<ScannedPages>> run_scan_job(const ScanOptions &options);

} // namespace tolvi::scanner
