/*
 * Decodes one UTF-8 sequence at a time under the strict rules, and builds validation and lossy
 * repair on that decoder: is_valid_utf8 stops at the first ill-formed sequence, while utf8_lossy
 * copies well-formed bytes and writes one U+FFFD per ill-formed part, advancing by `bad`.
 */
#include "base/utf8.h"

#include <cstddef>

namespace tolvi {

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t &cp, std::size_t &bad) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  // A lead byte outside every range below, such as 0x80 or 0xff, fails with `bad` left at 1.
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2;
    cp = c & 0x0f;
    if (c == 0xe0)
      lo = 0xa0; // no overlong forms
    if (c == 0xed)
      hi = 0x9f; // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xf0)
      lo = 0x90;
    if (c == 0xf4)
      hi = 0x8f; // nothing above U+10FFFF
  } else {
    cp = 0xfffd;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Only the first continuation byte has a narrowed range.
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    // A sequence cut off by the end counts as bad up to the last byte there: E2 82 at the end
    // fails with `bad` 2.
    if (i + k >= s.size() || at(i + k) < l || at(i + k) > h) {
      bad = k;
      cp = 0xfffd;
      return 0;
    }
    cp = (cp << 6) | (at(i + k) & 0x3f);
  }
  return need + 1;
}

void append_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t bad = 0, n = decode_utf8_at(bytes, i, cp, bad);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t bad = 0, n = decode_utf8_at(bytes, i, cp, bad);
    if (n == 0) {
      // Example: A, E2 82, Z gives A, U+FFFD, Z, as the decoder reports the two bytes as one bad
      // part.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

} // namespace tolvi
