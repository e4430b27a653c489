// Whether a test runs inside the network namespace its fixture script made,
// so that no case ever reaches the machine's real interfaces.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolvi::fixture {

// True when the script says so in `name_var`, and this process's network
// namespace is not the one it was started from, which it names in `outer_var`.
inline bool in_namespace(const char *name_var, const char *outer_var) {
  const char *name = std::getenv(name_var);
  const char *outer = std::getenv(outer_var);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/ns/net", ec);
  return name && outer && !ec && self.string() != outer;
}

} // namespace tolvi::fixture
