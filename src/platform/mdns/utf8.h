// UTF-8 checks for text that arrives from the network (TXT values, instance
// names): valid UTF-8 passes, anything else is refused or repaired.
#pragma once

#include <string>
#include <string_view>

namespace tolvi::mdns {

// Strict: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s);
// `s` with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

} // namespace tolvi::mdns
