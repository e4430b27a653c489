/*
 * Tests the UTF-8 decoder on well-formed sequences of one to four bytes and on ill-formed input.
 * It also checks that the encoder's output decodes back to the same code point and uses the whole
 * output.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char *bytes;
  std::size_t length; // 0: ill-formed
  char32_t cp;
  // How many bytes the decoder should report as the ill-formed subpart to skip; checked only when
  // length is 0.
  std::size_t bad;
};

TEST(DecodeUtf8At, WellFormedAndMaximalIllFormedSubparts) {
  const Case cases[] = {
      {"A", 1, U'A', 1},
      {"\xC3\xA9", 2, U'\u00E9', 1},
      {"\xE2\x9C\x94", 3, U'\u2714', 1},
      {"\xF0\x9F\x96\xA8", 4, U'\U0001F5A8', 1},
      {"\xC0\x80", 0, 0xFFFD, 1},         // overlong
      {"\xE0\x80\x80", 0, 0xFFFD, 1},     // overlong, second byte out of range
      {"\xED\xA0\x80", 0, 0xFFFD, 1},     // surrogate
      {"\xF4\x90\x80\x80", 0, 0xFFFD, 1}, // above U+10FFFF
      {"\xE2\x9C", 0, 0xFFFD, 2},         // cut short: both bytes are one subpart
      {"\xF0\x9F\x96", 0, 0xFFFD, 3},
      {"\xE2\x9C"
       "A",
       0, 0xFFFD, 2},
      {"\x80", 0, 0xFFFD, 1},
  };
  for (const Case &c : cases) {
    char32_t cp = 0;
    std::size_t bad = 0;
    // decode_utf8_at is expected to return the sequence length, or 0 when the bytes are
    // ill-formed, in which case cp is U+FFFD and bad holds the byte count.
    EXPECT_EQ(tolvi::decode_utf8_at(c.bytes, 0, cp, bad), c.length) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
    if (c.length == 0) {
      EXPECT_EQ(bad, c.bad) << c.bytes;
    }
  }
}

TEST(AppendUtf8, RoundTripsThroughTheDecoder) {
  // The list covers the edges of each encoding length: U+07FF and U+0800 on either side of the
  // two- and three-byte split, U+10000 as the first four-byte code point and U+10FFFF as the last
  // one.
  for (char32_t cp : {U'\0', U'A', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    tolvi::append_utf8(out, cp);
    char32_t back = 0;
    std::size_t bad = 0;
    EXPECT_EQ(tolvi::decode_utf8_at(out, 0, back, bad), out.size());
    EXPECT_EQ(back, cp);
  }
}

} // namespace
