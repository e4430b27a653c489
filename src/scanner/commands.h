// The four scanner commands, as the command table calls them once their page
// argument has been decoded. Each runs as a task on the shared runtime and
// answers with its JSON reply or one error text for the user.
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "scanner/scan_options.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvi::scanner {

// Reply: array of Scanner objects.
rt::Task<Result<nlohmann::ordered_json>> find_scanners(std::optional<std::uint64_t> timeout_ms);
// Reply: [Scanner, ScannerCaps].
rt::Task<Result<nlohmann::ordered_json>> probe_scanner(std::string address);
// Reply: ScannerCaps object.
rt::Task<Result<nlohmann::ordered_json>> scanner_caps(std::string base_url);
// Reply: array of base64 JPEG pages.
rt::Task<Result<nlohmann::ordered_json>> scan(ScanOptions options);

} // namespace tolvi::scanner
