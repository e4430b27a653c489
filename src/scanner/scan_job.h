// One whole eSCL scan job: post the scan settings, learn the job's address,
// fetch pages from its next-document resource until the job ends, delete it.
//
//   auto pages = co_await run_scan_job(options); // base64 JPEG pages, or a sentence
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "scanner/scan_options.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::scanner {

// "{scheme}://{authority}" of a base URL.
std::string url_origin(std::string_view base);
// The job's address from a Location value (already known to be printable).
std::string job_address(std::string_view base, std::string_view location);
// A Location value that may be used: only tab and bytes 32 to 126.
bool usable_location(std::string_view value);

rt::Task<Result<std::vector<std::string>>> run_scan_job(const ScanOptions &options);

namespace testing {
// Test-only: shortens the one-second pause after a "busy" reply; 0 restores it.
void set_busy_pause(std::chrono::milliseconds pause);
} // namespace testing

} // namespace tolvi::scanner
