// UTF-8 checks and the lossy conversion used for every file name and path
// that reaches a page (names on disk are bytes; pages get valid text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi {

// The code point whose sequence starts at byte `i` of `s`: returns its length
// in bytes, or 0 when the sequence is ill-formed, with `bad` then the length
// of its maximal ill-formed subpart (at least 1) and `cp` U+FFFD.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t &cp, std::size_t &bad);

// Appends the UTF-8 form of `cp`, which must be a Unicode scalar value.
void append_utf8(std::string &out, char32_t cp);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

} // namespace tolvi
