// Scanner: one scanner as discovery and the address probe report it to the
// page, a name to show and the base URL of its eSCL service, and the JSON
// text the page gets for it.
#pragma once

#include <string>
#include <vector>

namespace tolvi::scanner {

struct Scanner {
  std::string name;
  std::string base_url;
};

// {"name":...,"baseUrl":...}, compact; bytes that are not UTF-8 become U+FFFD.
std::string write_scanner_json(const Scanner &scanner);
// The list discovery answers: [Scanner, ...].
std::string write_scanners_json(const std::vector<Scanner> &scanners);

// A text from a scanner (its name, its make and model) as a JSON string.
void append_scanner_text_json(std::string &out, const std::string &text);

} // namespace tolvi::scanner
