#include "scanner/text.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                             // truncated: one replacement
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(WhiteSpace, IsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\n\xC2\xA0x y\xE2\x80\xA8\x0B"), "x y");
  EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "x"),
            "\xE2\x80\x8B"
            "x"); // zero width space is not
  EXPECT_TRUE(has_white_space("a\xE3\x80\x80"
                              "b"));
  EXPECT_FALSE(has_white_space("a\x85"
                               "b")); // a lone byte is no character
  EXPECT_TRUE(has_white_space("a\xC2\x85"
                              "b"));
  EXPECT_FALSE(has_white_space("192.168.1.20"));
}

TEST(Base64, IsStandardWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode(std::string("\xFF\xD8\xFF\xE0\x00\x10", 6)), "/9j/4AAQ");
  EXPECT_EQ(base64_encode(std::string(100, '\xFB')).find('\n'), std::string::npos);
}
