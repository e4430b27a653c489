// The settings file reader: whatever it accepts, writing the record (compact
// or pretty) and reading that back gives the same record.
#include "check.h"
#include "shell/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace tolvi::shell;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  auto settings = parse_settings(text);
  if (!settings)
    return 0;
  auto compact = parse_settings(write_settings_json(*settings));
  FUZZ_CHECK(compact && *compact == *settings);
  auto pretty = parse_settings(write_settings_pretty(*settings));
  FUZZ_CHECK(pretty && *pretty == *settings);
  return 0;
}
