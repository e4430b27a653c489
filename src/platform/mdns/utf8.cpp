/*
 * Checks and repairs UTF-8 by walking the text one sequence at a time. sequence_at measures the
 * well-formed sequence that starts at a byte, or gives 0. valid_utf8 refuses on the first 0, while
 * utf8_lossy writes U+FFFD for that single byte and resumes at the next one.
 */
#include "platform/mdns/utf8.h"

namespace tolvi::mdns {

namespace {

// Length of the valid sequence at s[i], or 0 when there is none.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80)
    return 1;
  std::size_t n;
  char32_t cp;
  // Lead bytes 0xC0 and 0xC1 fall to the last branch, since they could only begin overlong
  // two-byte forms; n counts continuation bytes.
  if (c >= 0xC2 && c <= 0xDF)
    n = 1, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 2, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 3, cp = c & 0x07;
  else
    return 0;
  if (s.size() - i - 1 < n)
    return 0;
  for (std::size_t k = 1; k <= n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    cp = cp << 6 | (cc & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
  if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n + 1;
}

} // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_at(s, i);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_at(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

} // namespace tolvi::mdns
