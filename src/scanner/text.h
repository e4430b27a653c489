// Small text helpers of the scanner client: Unicode white space and
// trailing slashes.
#pragma once

#include <string>
#include <string_view>

namespace tolvi::scanner {

// Whether the text holds a Unicode White_Space character anywhere.
bool has_white_space(std::string_view utf8);
// The text without Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view utf8);

// The text without every "/" at its end.
std::string_view trim_trailing_slashes(std::string_view text);

} // namespace tolvi::scanner
