// One whole eSCL scan job: post the scan settings, learn the job's address,
// fetch pages from its next-document resource until the job ends, delete it.
//
//   auto pages = co_await run_scan_job(options); // base64 JPEG pages, or a sentence
//   if (pages) text = write_pages_json(std::move(*pages));
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "scanner/scan_options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::scanner {

// "{scheme}://{authority}" of a base URL, cut from its text as written rather
// than taken from the URL parser, so that a relative job address keeps the
// base's own spelling (case, default port).
std::string url_origin(std::string_view base);
// The job's address from a Location value (already known to be printable).
std::string job_address(std::string_view base, std::string_view location);
// A Location value that may be used: only tab and bytes 32 to 126.
bool usable_location(std::string_view value);

rt::Task<Result<std::vector<std::string>>> run_scan_job(const ScanOptions &options);

// The answer text ["page","page",...], written once at its final size. Each
// page is released as soon as it is in, so the pages and the text are not
// held twice over; base64 needs no escaping.
std::string write_pages_json(std::vector<std::string> pages);

} // namespace tolvi::scanner
