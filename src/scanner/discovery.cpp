// Placeholder for the discovery browse until it lands.
#include "scanner/commands.h"

namespace tolvi::scanner {

rt::Task<Result<nlohmann::ordered_json>> find_scanners(std::optional<std::uint64_t>) {
  co_return fail("not available yet");
}

} // namespace tolvi::scanner
