// Placeholders until the scanner client lands; each answers a plain error.
#include "scanner/commands.h"

namespace tolvi::scanner {

rt::Task<Result<nlohmann::ordered_json>> probe_scanner(std::string) {
  co_return fail("not available yet");
}
rt::Task<Result<nlohmann::ordered_json>> scanner_caps(std::string) {
  co_return fail("not available yet");
}
rt::Task<Result<nlohmann::ordered_json>> scan(ScanOptions) { co_return fail("not available yet"); }
Result<ScanOptions> scan_options_from_value(const nlohmann::json &) {
  return fail("not available yet");
}

} // namespace tolvi::scanner
