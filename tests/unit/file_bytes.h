// Reading repository files in the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvi::test {

// Reads the whole file as raw bytes, with no newline translation. A path that cannot be opened
// gives an empty vector, not an error.
inline std::vector<std::uint8_t> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prefixes the TOLVI_SOURCE_DIR macro, which the build must define, so tests find repository files
// from any working directory.
inline std::string source_path(const std::string &relative) {
  return std::string(TOLVI_SOURCE_DIR) + "/" + relative;
}

} // namespace tolvi::test
