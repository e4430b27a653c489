// Writing JSON text by hand where the exact bytes matter (the settings file,
// replies built without a JSON tree).
//
// Escaping: `"` and `\` get a backslash; backspace, form feed, line feed,
// carriage return and tab become \b \f \n \r \t; every other character below
// U+0020 becomes \u00xx (lower-case hex); everything else, "/" and non-ASCII
// included, is copied as is.
#pragma once

#include <string>
#include <string_view>

namespace tolvi {

void append_json_string(std::string &out, std::string_view text);
std::string json_string(std::string_view text);

} // namespace tolvi
