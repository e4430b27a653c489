/*
 * Checks parse_semver against a table of accepted versions, comparing every numeric part and the
 * pre-release and build texts, and against a table of refused ones whose error message must quote
 * the input.
 */
#include "platform/webview/semver.h"

#include <gtest/gtest.h>

namespace tolvi::webview {
namespace {

// One accepted input and the parts it must yield; pre and build are empty strings where the
// version has none.
struct Good {
  const char *text;
  std::uint64_t major, minor, patch;
  const char *pre, *build;
};

TEST(SemVer, ParsesValidVersions) {
  // The last case is the largest std::uint64_t, so the parser must take it whole, while the same
  // number plus one is in the refused table.
  const Good cases[] = {
      {"0.1.0", 0, 1, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-rc.1+exp.sha.5114f85", 1, 2, 3, "rc.1", "exp.sha.5114f85"},
      {"1.0.0-alpha-1.0", 1, 0, 0, "alpha-1.0", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0+001", 1, 0, 0, "", "001"}, // build metadata may have leading zeros
      {"1.0.0+build-1.a", 1, 0, 0, "", "build-1.a"},
      {"1.0.0-rc+b-1", 1, 0, 0, "rc", "b-1"},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
  };
  for (const Good &c : cases) {
    auto v = parse_semver(c.text);
    // ASSERT ends the test at the first refusal, since the checks below would dereference an empty
    // result.
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  // Covers missing or extra parts, leading zeros in numeric parts and in a numeric pre-release
  // identifier, empty identifiers, characters outside the allowed set, surrounding blanks, a
  // leading v, signs and overflow.
  const char *cases[] = {
      "",        "1",         "1.2",       "1.2.3.4",  "01.2.3",     "1.02.3",
      "1.2.03",  "1.2.3-",    "1.2.3+",    "1.2.3-01", "1.2.3-a..b", "1.2.3-a.",
      "1.2.3+.", "1.2.3-a_b", "1.2.3+a b", " 1.2.3",   "1.2.3 ",     "v1.2.3",
      "1.2.-3",  "1..3",      "1.2.x",     "-1.2.3",   "1.2.3-+b",   "18446744073709551616.0.0",
  };
  for (const char *text : cases) {
    auto v = parse_semver(text);
    ASSERT_FALSE(v) << '"' << text << "\" parsed";
    // Every refusal must contain the offending text as a substring of its message.
    EXPECT_NE(v.error().find(text), std::string::npos) << v.error();
  }
}

} // namespace
} // namespace tolvi::webview
