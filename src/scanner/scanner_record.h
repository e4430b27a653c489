// Scanner: one scanner as discovery and the address probe report it to the
// page, a name to show and the base URL of its eSCL service.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tolvi::scanner {

struct Scanner {
  std::string name;
  std::string base_url;
};

// {"name":...,"baseUrl":...}
nlohmann::ordered_json scanner_to_json(const Scanner &scanner);
// The same object as compact JSON text.
std::string write_scanner_json(const Scanner &scanner);

} // namespace tolvi::scanner
