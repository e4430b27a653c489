/*
 * Checks that trim_white_space and has_white_space judge whole UTF-8 characters: multi-byte white
 * space is trimmed and found, while a zero-width character and a byte that is not a full character
 * are not.
 */
#include "scanner/text.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;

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
