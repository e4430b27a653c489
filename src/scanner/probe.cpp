/*
 * Cleans a typed address into an eSCL base URL and joins a probe's scanner and caps into one JSON
 * array.
 */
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

std::string write_probe_reply_json(const ProbeReply &reply) {
  std::string text = "[";
  text += write_scanner_json(reply.scanner);
  text += ',';
  text += write_caps_json(reply.caps);
  text += ']';
  return text;
}

} // namespace tolvi::scanner
