// Small text helpers of the scanner client: UTF-8 repair, Unicode white
// space, trailing slashes and base64.
#pragma once

#include <string>
#include <string_view>

namespace tolvi::scanner {

// The bytes as UTF-8, each ill-formed sequence (maximal subpart) replaced by
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the text holds a Unicode White_Space character anywhere.
bool has_white_space(std::string_view utf8);
// The text without Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view utf8);

// The text without every "/" at its end.
std::string_view trim_trailing_slashes(std::string_view text);

// Standard base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

} // namespace tolvi::scanner
