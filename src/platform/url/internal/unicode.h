// Unicode helpers of the URL parser and the URL pattern compiler: UTF-8 in
// and out, identifier code points, and domain-to-ASCII (IDNA). The Unicode
// tables come from ICU; nothing outside this folder sees it.
#pragma once

#include "base/utf8.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi::url::internal {

// Bytes to code points; an ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
using tolvi::append_utf8;

// JavaScript identifier code points (IdentifierStart, IdentifierPart).
bool is_identifier_start(char32_t c);
bool is_identifier_part(char32_t c);

// Unicode simple case folding (CaseFolding.txt, statuses C and S), as
// ECMAScript compares code points under the "i" flag with "u" or "v".
char32_t simple_case_fold(char32_t c);
// The code points that simple case folding changes, as sorted ranges.
const std::vector<std::pair<char32_t, char32_t>> &folded_code_points();

// UTS #46 ToASCII with the URL Standard's non-strict settings (no hyphen,
// STD3 or DNS length checks); nullopt when the domain is not valid.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

} // namespace tolvi::url::internal
