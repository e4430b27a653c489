#include "scanner/scanner_record.h"

namespace tolvi::scanner {

nlohmann::ordered_json scanner_to_json(const Scanner &scanner) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = scanner.name;
  out["baseUrl"] = scanner.base_url;
  return out;
}

std::string write_scanner_json(const Scanner &scanner) {
  return scanner_to_json(scanner).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvi::scanner
