// UTF-8 checks and the lossy conversion used for every file name and path
// that reaches a page (names on disk are bytes; pages get valid text).
#pragma once

#include <string>
#include <string_view>

namespace tolvi {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

} // namespace tolvi
