// The eSCL scan settings document that creates a scan job, filled in from a
// ScanOptions by a fixed template (every value is a number or a fixed word,
// so nothing needs escaping).
#pragma once

#include "scanner/scan_options.h"

#include <string>

namespace tolvi::scanner {

std::string scan_settings_xml(const ScanOptions &options);

} // namespace tolvi::scanner
