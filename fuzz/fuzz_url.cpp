// The URL parser: a parsed URL's serialization parses to the same URL (the
// standard's idempotence), alone and against a base; a URL parsed against a
// base and its own serialization agree.
#include "check.h"
#include "platform/url/url.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check_round_trip(const tolvi::url::Url &u) {
  const std::string href = u.href();
  auto again = tolvi::url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->scheme == u.scheme && again->path_string() == u.path_string() &&
             again->query == u.query && again->fragment == u.fragment && again->port == u.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const tolvi::url::Url base = *tolvi::url::parse("https://user@tolvi.app:8443/a/b?q#f");
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  if (auto u = tolvi::url::parse(input))
    check_round_trip(*u);
  if (auto u = tolvi::url::parse(input, &base))
    check_round_trip(*u);
  return 0;
}
