// Regexp groups read and matched on raw text, where URL parsing would not let
// the case at hand through: non-ASCII code points and line terminators (a
// regexp group itself is ASCII, so those are escapes in the sources).
// Expectations follow ECMAScript with the "v" flag, as V8 answers them; the
// JavaScriptCore of WebKitGTK 2.50 differs on two: "[a-z]" does not take the
// LONG S or KELVIN SIGN, and "[[^a][c]]" takes "A".
#include "platform/url/internal/matcher.h"
#include "platform/url/internal/regexp.h"

#include <gtest/gtest.h>

namespace tolvi::url::internal {
namespace {

struct RegexpCase {
  const char *source;
  const char *input;
  bool fits;
};

TEST(RegexpModifiers, MatchAsEcmaScriptWithTheVFlag) {
  const RegexpCase cases[] = {
      // "i" compares simple case foldings: KELVIN SIGN and LONG S fold to k, s.
      {"(?i:k)", "\u212A", true},
      {"(?i:\\u212A)", "K", true},
      {"(?i:[a-z]+)", "\u017F\u212A", true},
      {"(?i:\\w\\w)", "\u017F\u212A", true},
      {"(?i:\\W)", "\u017F", false},
      {"(?i:[^k])", "\u212A", false},
      {"(?i:[^\\W])", "\u212A", true},
      {"(?i:[[^a][c]])", "A", false},
      {"(?i:\\u00DF)", "\u1E9E", true},
      {"(?i:\\u00DF)", "ss", false},
      {"(?i:\\u{10400})", "\U00010428", true},
      // Word boundaries count LONG S as a word character only under "i".
      {"a(?i:\\b)\\u017F", "a\u017F", false},
      {"a\\B\\u017F", "a\u017F", false},
      {"(?i:a\\B\\u017F)", "a\u017F", true},
      // "m": "^" and "$" at line terminators; "s": "." takes them too.
      {"a\\n^b", "a\nb", false},
      {"(?m:a\\n^b)", "a\nb", true},
      {"(?m:a$\\u2028b)", "a\u2028b", true},
      {"(?m-s:a.b)", "a\nb", false},
      {"(?s:a.b)", "a\nb", true},
      {"(?s:a(?-s:.)b)", "a\rb", false},
  };
  for (const auto &c : cases) {
    // The whole input, as a pattern component is matched: group 0 around it.
    auto node = parse_regexp(std::string("(?:") + c.source + ")", 1);
    ASSERT_TRUE(node.has_value()) << c.source << ": " << node.error();
    Node root = capture_node(0, std::move(*node));
    const Program program = compile(root, 1);
    Budget budget;
    auto m = match(program, c.input, budget);
    ASSERT_TRUE(m.has_value()) << c.source;
    EXPECT_EQ(m->has_value(), c.fits) << c.source << " against " << c.input;
  }
}

// A back-reference under "i" compares code point by code point, whatever
// their lengths in UTF-8: group 0 takes "k", group 1 refers back to it.
TEST(RegexpModifiers, BackReferenceFoldsCodePoints) {
  for (auto [source, fits] : {std::pair{"(?i:\\1)", true}, std::pair{"\\1", false}}) {
    auto node = parse_regexp(source, 2);
    ASSERT_TRUE(node.has_value()) << source << ": " << node.error();
    Node root = sequence_node({capture_node(0, literal_node("k")), capture_node(1, *node)});
    const Program program = compile(root, 2);
    Budget budget;
    auto m = match(program, "k\u212A", budget);
    ASSERT_TRUE(m.has_value()) << source;
    EXPECT_EQ(m->has_value(), fits) << source;
  }
}

} // namespace
} // namespace tolvi::url::internal
