// The four scanner commands, as the command table calls them once their page
// argument has been decoded. Each runs as a task on the shared runtime and
// gives a plain value or one error text for the user; the command table
// writes the value's JSON text (write_scanners_json, write_probe_reply_json,
// write_caps_json; the scan's pages are that text already).
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "scanner/caps.h"
#include "scanner/probe.h"
#include "scanner/scan_job.h"
#include "scanner/scan_options.h"
#include "scanner/scanner_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvi::scanner {

// The scanners that answer an mDNS browse of `timeout_ms` (see browse_time_ms).
rt::Task<Result<std::vector<Scanner>>> find_scanners(std::optional<std::uint64_t> timeout_ms);
rt::Task<Result<ProbeReply>> probe_scanner(std::string address);
rt::Task<Result<ScannerCaps>> scanner_caps(std::string base_url);
// The base64 text of each page, in order, already in the answer's array.
rt::Task<Result<ScannedPages>> scan(ScanOptions options);

} // namespace tolvi::scanner
