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

// What a probe finds: the scanner to list and what it can do.
struct ProbeReply {
  Scanner scanner;
  ScannerCaps caps;
};

// [Scanner, ScannerCaps], compact.
std::string write_probe_reply_json(const ProbeReply &reply);

} // namespace tolvi::scanner
