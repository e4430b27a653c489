#include "base/os_error.h"

#include <cstring>

namespace tolvi {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string rather than fill buf.
  std::string msg = ::strerror_r(errnum, buf, sizeof buf);
  while (!msg.empty() &&
         (msg.back() == ' ' || msg.back() == '\n' || msg.back() == '\r' || msg.back() == '\t'))
    msg.pop_back();
  return msg + " (os error " + std::to_string(errnum) + ")";
}

} // namespace tolvi
