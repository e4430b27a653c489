/*
 * Writes Scanner records as compact JSON objects, and lists of them as arrays, passing every text
 * through utf8_lossy before quoting it.
 */
#include "scanner/scanner_record.h"

#include "base/json_text.h"
#include "base/utf8.h"

namespace tolvi::scanner {

void append_scanner_text_json(std::string &out, const std::string &text) {
  append_json_string(out, utf8_lossy(text));
}

std::string write_scanner_json(const Scanner &scanner) {
  std::string out = "{\"name\":";
  append_scanner_text_json(out, scanner.name);
  out += ",\"baseUrl\":";
  append_scanner_text_json(out, scanner.base_url);
  out += '}';
  return out;
}

std::string write_scanners_json(const std::vector<Scanner> &scanners) {
  std::string out = "[";
  for (const auto &s : scanners) {
    // Before the first record out holds only "[", so a comma goes before every record but the
    // first.
    if (out.size() > 1)
      out += ',';
    out += write_scanner_json(s);
  }
  out += ']';
  return out;
}

} // namespace tolvi::scanner
