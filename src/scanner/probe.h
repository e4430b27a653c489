// The address probe: turns what the user typed into the base URL of an eSCL
// service and checks that a scanner answers there.
#pragma once

#include "scanner/caps.h"
#include "scanner/scanner_record.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvi::scanner {

// The typed text without white space at both ends and "/" at its end, or
// nothing when that is empty, over 200 bytes or holds white space.
std::optional<std::string> clean_address(std::string_view typed);
// The cleaned address itself when it holds "://", else "http://{}/eSCL".
std::string probe_base_url(const std::string &cleaned);

// [Scanner, ScannerCaps]
nlohmann::ordered_json probe_reply_to_json(const Scanner &scanner, const ScannerCaps &caps);
std::string write_probe_reply_json(const Scanner &scanner, const ScannerCaps &caps);

} // namespace tolvi::scanner
