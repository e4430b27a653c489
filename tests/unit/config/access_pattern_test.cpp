/*
 * Checks that label patterns match shell-style wildcards against whole labels, case-sensitively:
 * *, ?, and bracket sets with ! negation and ranges. It also checks that unclosed sets do not
 * compile and that both label and remote patterns keep their source text.
 */
#include "config/access_pattern.h"

#include <gtest/gtest.h>

namespace tolvi::config {
namespace {

struct LabelCase {
  std::string_view pattern, label;
  bool match;
};

TEST(LabelPattern, MatchesWildcards) {
  // '*' also matches the empty label, and a ']' right after '[' is a literal member of the set.
  constexpr LabelCase kCases[] = {
      {"main", "main", true},     {"main", "Main", false},     {"main", "main2", false},
      {"main", "mai", false},     {"main", "", false},         {"*", "", true},
      {"*", "anything", true},    {"ma*", "main", true},       {"*in", "main", true},
      {"m*n", "main", true},      {"m*n", "mains", false},     {"m*a*n", "maaain", true},
      {"ma?n", "main", true},     {"ma?n", "man", false},      {"[mn]ain", "nain", true},
      {"[mn]ain", "pain", false}, {"[!m]ain", "pain", true},   {"[!m]ain", "main", false},
      {"[a-z]ain", "main", true}, {"[a-z]ain", "Main", false}, {"[]]x", "]x", true},
  };
  for (const LabelCase &c : kCases) {
    Result<LabelPattern> p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " ~ " << c.label;
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(LabelPattern, UnclosedSetDoesNotCompile) {
  EXPECT_FALSE(LabelPattern::compile("main["));
  EXPECT_FALSE(LabelPattern::compile("[!"));
  // Here the first ']' is taken as a member, as in "[]]x", so the set is never closed.
  EXPECT_FALSE(LabelPattern::compile("[]"));
}

TEST(RemotePattern, KeepsItsText) {
  Result<RemotePattern> p = RemotePattern::compile("https://tolvi.app/*");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text(), "https://tolvi.app/*");
  // A remote pattern with an unmatched parenthesis is refused.
  EXPECT_FALSE(RemotePattern::compile("https://tolvi.app(/*"));
}

} // namespace
} // namespace tolvi::config
