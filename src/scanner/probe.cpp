#include "scanner/probe.h"

#include "scanner/text.h"

namespace tolvi::scanner {

std::optional<std::string> clean_address(std::string_view typed) {
  // Trailing white space that a "/" hid stays and is refused below.
  std::string_view cleaned = trim_trailing_slashes(trim_white_space(typed));
  if (cleaned.empty() || cleaned.size() > 200 || has_white_space(cleaned))
    return std::nullopt;
  return std::string(cleaned);
}

std::string probe_base_url(const std::string &cleaned) {
  if (cleaned.find("://") != std::string::npos)
    return cleaned;
  return "http://" + cleaned + "/eSCL";
}

nlohmann::ordered_json probe_reply_to_json(const Scanner &scanner, const ScannerCaps &caps) {
  return nlohmann::ordered_json::array({scanner_to_json(scanner), caps_to_json(caps)});
}

std::string write_probe_reply_json(const Scanner &scanner, const ScannerCaps &caps) {
  return probe_reply_to_json(scanner, caps)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvi::scanner
