// The operating system's error text as the user sees it: the system's
// message for the error number with trailing blanks and line breaks removed,
// then " (os error N)".
#pragma once

#include <string>

namespace tolvi {

std::string os_error_text(int errnum);

} // namespace tolvi
