#include "scanner/text.h"

namespace tolvi::scanner {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the well-formed sequence at `at`, 0 when it is ill-formed; for an
// ill-formed one `bad` gets the length of its maximal subpart (at least 1).
std::size_t sequence(std::string_view s, std::size_t at, char32_t &cp, std::size_t &bad) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (at + i >= s.size())
      return 0;
    unsigned char t = b(i);
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (t < min || t > max)
      return 0;
    cp = (cp << 6) | (t & 0x3F);
    bad = i + 1;
  }
  return len;
}

// The code point that ends at `end` (exclusive) in valid UTF-8, and its length.
std::size_t last_code_point(std::string_view s, std::size_t end, char32_t &cp) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
    --start;
  std::size_t bad = 0;
  std::size_t len = sequence(s, start, cp, bad);
  if (len != end - start) {
    cp = 0xFFFD; // not valid here; never white space
    return 1;
  }
  return len;
}

} // namespace

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t bad = 0;
    std::size_t len = sequence(s, i, cp, bad);
    if (len > 0 && is_white_space(cp))
      return true;
    i += len > 0 ? len : bad;
  }
  return false;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    std::size_t bad = 0;
    std::size_t len = sequence(s, begin, cp, bad);
    if (len == 0 || !is_white_space(cp))
      break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    char32_t cp;
    std::size_t len = last_code_point(s, end, cp);
    if (!is_white_space(cp))
      break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  return text;
}

} // namespace tolvi::scanner
