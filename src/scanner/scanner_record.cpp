#include "scanner/scanner_record.h"

#include "base/json_text.h"
#include "base/utf8.h"

namespace tolvi::scanner {

void append_scanner_text_json(std::string &out, const std::string &text) {
  append_json_string(out, utf8_lossy(text));
}

void append_scanner_json(std::string &out, const Scanner &scanner) {
  out += "{\"name\":";
  append_scanner_text_json(out, scanner.name);
  out += ",\"baseUrl\":";
  append_scanner_text_json(out, scanner.base_url);
  out += '}';
}

std::string write_scanner_json(const Scanner &scanner) {
  std::string out;
  append_scanner_json(out, scanner);
  return out;
}

std::string write_scanners_json(const std::vector<Scanner> &scanners) {
  std::string out = "[";
  for (const auto &s : scanners) {
    if (out.size() > 1)
      out += ',';
    append_scanner_json(out, s);
  }
  out += ']';
  return out;
}

} // namespace tolvi::scanner
