// ScanOptions: the settings of one scan job as the page sends them, and the
// reader that decodes them from the page's JSON argument.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::scanner {

struct ScanOptions {
  std::string base_url;
  std::string color;
  std::string source;
  bool duplex = false;
  std::uint32_t dpi = 0;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
};

// Decodes the value of the `options` argument; the error is the reader's
// inner text (the caller wraps it in the invalid-arguments frame).
Result<ScanOptions> scan_options_from_value(const nlohmann::json &value);

// The field number (1 to 7, in declaration order) of a key, compared whole
// and with case; nothing for a key that is not a field.
std::optional<int> scan_options_field(std::string_view key);

} // namespace tolvi::scanner
