/*
 * Finds and trims Unicode white space in UTF-8 text by decoding code points with decode_utf8_at.
 * It reads forward from the start and backward from the end. Bytes that do not decode are stepped
 * over and never count as white space.
 */
#include "scanner/text.h"

#include "base/utf8.h"

namespace tolvi::scanner {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that ends at `end` (exclusive) in valid UTF-8, and its length.
std::size_t last_code_point(std::string_view s, std::size_t end, char32_t &cp) {
  std::size_t start = end - 1;
  // Walks back over at most three continuation bytes to find a lead byte. If the decode from there
  // does not end exactly at `end`, the last byte alone counts as one non-space unit.
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
    --start;
  std::size_t bad = 0;
  std::size_t len = decode_utf8_at(s, start, cp, bad);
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
    std::size_t len = decode_utf8_at(s, i, cp, bad);
    if (len > 0 && is_white_space(cp))
      return true;
    // An undecodable sequence is skipped by the byte count the decoder reports as bad.
    i += len > 0 ? len : bad;
  }
  return false;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    std::size_t bad = 0;
    std::size_t len = decode_utf8_at(s, begin, cp, bad);
    if (len == 0 || !is_white_space(cp))
      break;
    begin += len;
  }
  std::size_t end = s.size();
  // Stops at `begin`, so text that is all white space trims to an empty view instead of being
  // scanned twice.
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
