// URL patterns: parsing, normalised pattern strings, matching and groups, and
// the remote-grant form. Cases marked "std" are examples of the URL Pattern
// Standard's own text.
#include "platform/url/urlpattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace tolvi::url {
namespace {

using C = Component;
using ::testing::HasSubstr;

// The match of an address, where matching must not give up.
std::optional<MatchResult> fit(const UrlPattern &p, std::string_view url,
                               std::optional<std::string_view> base = std::nullopt) {
  auto r = p.match(url, base);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : std::nullopt;
}

std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

std::vector<std::string> pattern_strings(const UrlPattern &p) {
  std::vector<std::string> out;
  for (size_t i = 0; i < kComponentCount; ++i)
    out.push_back(p.pattern_string(Component(i)));
  return out;
}

// ---- pattern strings and their normalised components ----

struct ComponentsCase {
  const char *pattern;
  const char *base;
  std::vector<std::string> components; // protocol ... hash
};

class PatternComponents : public ::testing::TestWithParam<ComponentsCase> {};

TEST_P(PatternComponents, NormaliseAsExpected) {
  const auto &c = GetParam();
  auto p = c.base ? UrlPattern::parse(c.pattern, c.base) : UrlPattern::parse(c.pattern);
  ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
  EXPECT_EQ(pattern_strings(*p), c.components) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternComponents,
    ::testing::Values(
        // std
        ComponentsCase{"https://example.com/:category/*",
                       nullptr,
                       {"https", "*", "*", "example.com", "", "/:category/*", "*", "*"}},
        // std
        ComponentsCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                       nullptr,
                       {"http{s}?", "*", "*", "{:subdomain.}?shop.example", "",
                        "/products/:id([0-9]+)", "", "reviews"}},
        // std
        ComponentsCase{"../admin/*",
                       "https://discussion.example/forum/?page=2",
                       {"https", "*", "*", "discussion.example", "", "/admin/*", "*", "*"}},
        ComponentsCase{
            "https://tolvi.app", nullptr, {"https", "*", "*", "tolvi.app", "", "*", "*", "*"}},
        ComponentsCase{
            "https://tolvi.app/", nullptr, {"https", "*", "*", "tolvi.app", "", "/", "*", "*"}},
        ComponentsCase{
            "https://tolvi.app?q", nullptr, {"https", "*", "*", "tolvi.app", "", "/", "q", "*"}},
        ComponentsCase{
            "https://tolvi.app#h", nullptr, {"https", "*", "*", "tolvi.app", "", "/", "", "h"}},
        ComponentsCase{
            "https://TOLVI.App:443/", nullptr, {"https", "*", "*", "tolvi.app", "", "/", "*", "*"}},
        ComponentsCase{
            "https://tolvi.app:*/", nullptr, {"https", "*", "*", "tolvi.app", "*", "/", "*", "*"}},
        // A default port is its value, however it is written; 443 is not http's.
        ComponentsCase{"https://tolvi.app:00443/",
                       nullptr,
                       {"https", "*", "*", "tolvi.app", "", "/", "*", "*"}},
        ComponentsCase{"http://tolvi.app:0443/",
                       nullptr,
                       {"http", "*", "*", "tolvi.app", "443", "/", "*", "*"}},
        ComponentsCase{"https://bob:pw@tolvi.app/",
                       nullptr,
                       {"https", "bob:pw", "*", "tolvi.app", "", "/", "*", "*"}},
        ComponentsCase{"https://b\xC3\xBC"
                       "cher.example/",
                       nullptr,
                       {"https", "*", "*", "xn--bcher-kva.example", "", "/", "*", "*"}},
        ComponentsCase{"http://[\\:\\:AB]:8080/",
                       nullptr,
                       {"http", "*", "*", "[\\:\\:ab]", "8080", "/", "*", "*"}},
        ComponentsCase{"https://a.example/caf\xC3\xA9/x y/./z/../w",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/caf%C3%A9/x%20y/w", "*", "*"}},
        ComponentsCase{"https://a.example/:foo?",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/:foo?", "*", "*"}},
        ComponentsCase{"https://a.example/{:foo}?",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/{:foo}?", "*", "*"}},
        ComponentsCase{"https://a.example/{x:foo}+",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/{x:foo}+", "*", "*"}},
        ComponentsCase{"https://a.example/([^\\/]+?)/(.*)",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/([^\\/]+?)/*", "*", "*"}},
        ComponentsCase{"https://a.example/:foo(.*)/{ab}/{cd}?",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/:foo(.*)/ab/{cd}?", "*", "*"}},
        ComponentsCase{"https://a.example/:a\\b",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "{/:a}b", "*", "*"}},
        ComponentsCase{"https://a.example/\\:x\\*",
                       nullptr,
                       {"https", "*", "*", "a.example", "", "/\\:x\\*", "*", "*"}},
        ComponentsCase{"mailto\\:*", nullptr, {"mailto", "*", "*", "", "", "*", "*", "*"}},
        ComponentsCase{
            "data\\:text/plain,*", nullptr, {"data", "*", "*", "", "", "text/plain,*", "*", "*"}},
        ComponentsCase{"?a=:v#h",
                       "https://a.example/p?x#y",
                       {"https", "*", "*", "a.example", "", "/p", "a=:v", "h"}}));

// ---- patterns that do not compile ----

struct ErrorCase {
  std::string pattern;
  const char *reason; // a part of the error text
};

class PatternErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PatternErrors, FailToCompile) {
  const auto &c = GetParam();
  auto p = UrlPattern::parse(c.pattern);
  ASSERT_FALSE(p.has_value()) << c.pattern;
  EXPECT_THAT(p.error(), HasSubstr("Invalid URL pattern \""));
  EXPECT_THAT(p.error(), HasSubstr(c.reason)) << p.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternErrors,
    ::testing::Values(
        ErrorCase{"/relative/*", "needs a base URL"},
        ErrorCase{"https://a.example/x\\", "escapes nothing"},
        ErrorCase{"https://a.example/:", "without a group name"},
        ErrorCase{"https://a.example/(", "without its \")\""},
        ErrorCase{"https://a.example/(a(?:b)", "without its \")\""},
        ErrorCase{"https://a.example/()", "empty regular expression"},
        ErrorCase{"https://a.example/#(?:x)", "may not start with \"?\""},
        ErrorCase{"https://a.example/(a(b))", "capturing group inside"},
        ErrorCase{"https://a.example/(\xC3\xA9)", "ASCII characters only"},
        ErrorCase{"https://a.example/:x/:x", "used twice"},
        ErrorCase{"https://a.example/{x", "without its \"}\""},
        ErrorCase{"https://a.example/x}", "unexpected \"}\""},
        ErrorCase{"https://a.example/{a{b}}", "without its \"}\""},
        ErrorCase{"https://a.example/([z-a])", "regular expression"},
        ErrorCase{"https://a.example/(a{2,1})", "regular expression"},
        ErrorCase{"https://a.example/:x(\\p{L}+)",
                  "the regular expression (\\p{L}+) is not supported"},
        // What ECMAScript (with the "v" flag) refuses.
        ErrorCase{"https://a.example/(h.**)", "(h.**) is not valid: nothing to repeat"},
        ErrorCase{"(h.*****)ttps://example.com", "nothing to repeat"},
        ErrorCase{"https://a.example/(a+*)", "nothing to repeat"},
        ErrorCase{"https://a.example/(a??+)", "nothing to repeat"},
        ErrorCase{"https://a.example/(^*)", "nothing to repeat"},
        ErrorCase{"https://a.example/(\\b+)", "nothing to repeat"},
        ErrorCase{"https://a.example/((?=a)*)", "nothing to repeat"},
        ErrorCase{"https://a.example/(a|*)", "nothing to repeat"},
        ErrorCase{"https://a.example/(a{1)", "incomplete quantifier"},
        ErrorCase{"https://a.example/(a{)", "incomplete quantifier"},
        ErrorCase{"https://a.example/(a})", "lone quantifier"},
        ErrorCase{"https://a.example/(a])", "lone quantifier"},
        ErrorCase{"https://a.example/([a)", "unterminated character class"},
        ErrorCase{"https://a.example/([a-])", "invalid character in character class"},
        ErrorCase{"https://a.example/([a|b])", "invalid character in character class"},
        ErrorCase{"https://a.example/h([^/]+)", "invalid character in character class"},
        ErrorCase{"https://a.example/([a!!b])", "invalid set operation"},
        ErrorCase{"https://a.example/(\\a)", "invalid escape"},
        ErrorCase{"https://a.example/(\\x4)", "invalid escape"},
        ErrorCase{"https://a.example/(\\u12)", "invalid Unicode escape"},
        ErrorCase{"https://a.example/(\\u{110000})", "invalid Unicode escape"},
        ErrorCase{"https://a.example/(\\c1)", "invalid escape"},
        ErrorCase{"https://a.example/(\\01)", "invalid decimal escape"},
        ErrorCase{"https://a.example/(a)(\\3)", "(\\3) is not valid: invalid escape"},
        ErrorCase{"https://a.example/(\\k)", "invalid escape"},
        ErrorCase{"https://a.example/((?x))", "invalid group"},
        // Modifiers: each of "ims" once, on one side, and at least one.
        ErrorCase{"https://a.example/((?i))", "invalid group"},
        ErrorCase{"https://a.example/((?x:a))", "invalid group"},
        ErrorCase{"https://a.example/((?I:a))", "invalid group"},
        ErrorCase{"https://a.example/((?ii:a))", "((?ii:a)) is not valid: invalid modifiers"},
        ErrorCase{"https://a.example/((?i-i:a))", "invalid modifiers"},
        ErrorCase{"https://a.example/((?-:a))", "invalid modifiers"},
        ErrorCase{"https://a.example/((?m-ss:a))", "invalid modifiers"},
        // Valid, but not supported here.
        ErrorCase{"https://a.example/((?<=a)b)", "is not supported"},
        ErrorCase{"https://a.example/((?<n>a))", "is not supported"},
        ErrorCase{"https://a.example/([a&&b])", "is not supported"},
        ErrorCase{"https://a.example/([a--b])", "is not supported"},
        ErrorCase{"https://a.example/([\\q{ab}])", "is not supported"},
        ErrorCase{"https://a.example/(" + std::string(65, '[') + std::string(65, ']') + ")",
                  "nested too deeply"},
        ErrorCase{"1http://a.example/", "protocol"}, ErrorCase{"https://a b.example/", "hostname"},
        ErrorCase{"https://a%00.example/", "hostname"},
        ErrorCase{"https://a\xEF\xBF\xBD"
                  "b/",
                  "hostname"},
        ErrorCase{"https://a.example:-1/", "port"}, ErrorCase{"https://a.example:99999/", "port"},
        ErrorCase{"http://[\\:\\:1x]/", "IPv6"}));

TEST(PatternErrors, BadBaseUrl) {
  auto p = UrlPattern::parse("/x", "not a url");
  ASSERT_FALSE(p.has_value());
  EXPECT_THAT(p.error(), HasSubstr("base URL"));
}

// ---- matching ----

struct MatchCase {
  const char *pattern;
  std::string url;
  bool fits;
  Component component = C::pathname;
  // Expected groups of `component` (name, value; "<undefined>" for a group
  // that took no part); not checked when empty for the pathname.
  std::vector<std::pair<std::string, std::string>> groups = {};
};

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, FitsAndCaptures) {
  const auto &c = GetParam();
  auto p = UrlPattern::parse(c.pattern);
  ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
  auto m = fit(*p, c.url);
  ASSERT_EQ(m.has_value(), c.fits) << c.pattern << " against " << c.url;
  if (!m || (c.component == C::pathname && c.groups.empty()))
    return;
  std::vector<std::pair<std::string, std::string>> groups;
  for (const auto &[name, value] : m->component(c.component).groups)
    groups.emplace_back(name, value.value_or("<undefined>"));
  EXPECT_EQ(groups, c.groups) << c.pattern << " against " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Standard, PatternMatch,
    ::testing::Values(
        // std: the introduction's examples
        MatchCase{"https://example.com/:category/*",
                  "https://example.com/products/",
                  true,
                  C::pathname,
                  {{"category", "products"}, {"0", ""}}},
        MatchCase{"https://example.com/:category/*",
                  "https://example.com/blog/our-greatest-product-ever",
                  true,
                  C::pathname,
                  {{"category", "blog"}, {"0", "our-greatest-product-ever"}}},
        MatchCase{"https://example.com/:category/*", "https://example.com/", false},
        MatchCase{"https://example.com/:category/*", "http://example.com/products/", false},
        MatchCase{"https://example.com/:category/*",
                  "https://example.com:8443/blog/our-greatest-product-ever", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://shop.example/products/74205#reviews",
                  true,
                  C::hostname,
                  {{"subdomain", "<undefined>"}}},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://kathryn@voyager.shop.example/products/74656#reviews",
                  true,
                  C::hostname,
                  {{"subdomain", "voyager"}}},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "http://insecure.shop.example/products/1701#reviews",
                  true,
                  C::pathname,
                  {{"id", "1701"}}},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://shop.example/products/2000", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "http://shop.example:8080/products/0#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://nx.shop.example/products/01?speed=5#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                  "https://shop.example/products/chair#reviews", false},
        // std: pattern strings
        MatchCase{"https://a.example/blog/:title",
                  "https://a.example/blog/hello-world",
                  true,
                  C::pathname,
                  {{"title", "hello-world"}}},
        MatchCase{"https://a.example/blog/:title", "https://a.example/blog/2012/02", false},
        MatchCase{"https://a.example/blog/:year(\\d+)/:month(\\d+)",
                  "https://a.example/blog/2012/02",
                  true,
                  C::pathname,
                  {{"year", "2012"}, {"month", "02"}}},
        MatchCase{"https://a.example/products/:id?",
                  "https://a.example/products",
                  true,
                  C::pathname,
                  {{"id", "<undefined>"}}},
        MatchCase{"https://a.example/products/:id?",
                  "https://a.example/products/2",
                  true,
                  C::pathname,
                  {{"id", "2"}}},
        MatchCase{"https://a.example/products/:id?", "https://a.example/products/", false},
        MatchCase{"https://a.example/products/{:id}?",
                  "https://a.example/products/",
                  true,
                  C::pathname,
                  {{"id", "<undefined>"}}},
        MatchCase{"https://a.example/products/*",
                  "https://a.example/products/a/b",
                  true,
                  C::pathname,
                  {{"0", "a/b"}}},
        MatchCase{"https://a.example/foo/:bar?/baz",
                  "https://a.example/foo/baz",
                  true,
                  C::pathname,
                  {{"bar", "<undefined>"}}}));

INSTANTIATE_TEST_SUITE_P(
    Syntax, PatternMatch,
    ::testing::Values(
        // Repeating groups, with and without the automatic "/" prefix.
        MatchCase{"https://a.example/files/:path+",
                  "https://a.example/files/a/b/c",
                  true,
                  C::pathname,
                  {{"path", "a/b/c"}}},
        MatchCase{"https://a.example/files/:path+", "https://a.example/files", false},
        MatchCase{"https://a.example/files/:path+", "https://a.example/files/a//b", false},
        MatchCase{"https://a.example/files/:path*",
                  "https://a.example/files",
                  true,
                  C::pathname,
                  {{"path", "<undefined>"}}},
        MatchCase{"https://a.example/files/:path*",
                  "https://a.example/files/x",
                  true,
                  C::pathname,
                  {{"path", "x"}}},
        MatchCase{"https://a.example/{:n-}+x",
                  "https://a.example/1-2-3-x",
                  true,
                  C::pathname,
                  {{"n", "1-2-3"}}},
        MatchCase{"https://a.example/{:n-}*x",
                  "https://a.example/x",
                  true,
                  C::pathname,
                  {{"n", "<undefined>"}}},
        MatchCase{"https://a.example/:x*", "https://a.example/", false},
        MatchCase{"https://a.example/a{bc}*d", "https://a.example/abcbcd", true},
        MatchCase{"https://a.example/a{bc}*d", "https://a.example/ad", true},
        MatchCase{"https://a.example/a{bc}+d", "https://a.example/ad", false},
        // Groups share a segment: shortest first for ":name", longest for "*".
        MatchCase{"https://a.example/:a-:b",
                  "https://a.example/x-y-z",
                  true,
                  C::pathname,
                  {{"a", "x"}, {"b", "y-z"}}},
        MatchCase{"https://a.example/*-*",
                  "https://a.example/x-y-z",
                  true,
                  C::pathname,
                  {{"0", "x-y"}, {"1", "z"}}},
        MatchCase{"https://a.example/*/end",
                  "https://a.example/a/b/end",
                  true,
                  C::pathname,
                  {{"0", "a/b"}}},
        // Fixed text, escapes and "{...}".
        MatchCase{"https://a.example/\\:x\\*", "https://a.example/:x*", true},
        MatchCase{"https://a.example/\\:x\\*", "https://a.example/:xy", false},
        MatchCase{"https://a.example/x{ab}?y", "https://a.example/xy", true},
        MatchCase{"https://a.example/x{ab}?y", "https://a.example/xaby", true},
        MatchCase{"https://a.example/x{ab}?y", "https://a.example/xay", false},
        MatchCase{"https://a.example/{abc}def", "https://a.example/abcdef", true},
        MatchCase{"https://a.example/Inbox", "https://a.example/inbox", false},
        MatchCase{"https://a.example/caf\xC3\xA9", "https://a.example/caf%C3%A9", true},
        MatchCase{"https://a.example/caf\xC3\xA9", "https://a.example/caf\xC3\xA9", true},
        MatchCase{"https://a.example/a/../b", "https://a.example/b", true},
        // Regexp groups.
        MatchCase{"https://a.example/:id(\\d+)",
                  "https://a.example/123",
                  true,
                  C::pathname,
                  {{"id", "123"}}},
        MatchCase{"https://a.example/:id(\\d+)", "https://a.example/12a", false},
        MatchCase{"https://a.example/(a|b)/(c)?",
                  "https://a.example/b",
                  true,
                  C::pathname,
                  {{"0", "b"}, {"1", "<undefined>"}}},
        MatchCase{"https://a.example/:x((?!admin)[a-z]+)", "https://a.example/admin", false},
        MatchCase{"https://a.example/:x((?!admin)[a-z]+)",
                  "https://a.example/user",
                  true,
                  C::pathname,
                  {{"x", "user"}}},
        // ECMAScript's order: lazy before greedy, alternatives left to right,
        // counted repetition, classes, escapes, assertions and back-references.
        MatchCase{"https://a.example/(a+?)(a*)",
                  "https://a.example/aaa",
                  true,
                  C::pathname,
                  {{"0", "a"}, {"1", "aa"}}},
        MatchCase{"https://a.example/(a|ab)(c|bcd)(d*)",
                  "https://a.example/abcd",
                  true,
                  C::pathname,
                  {{"0", "a"}, {"1", "bcd"}, {"2", ""}}},
        MatchCase{"https://a.example/:n(\\d{2,3})", "https://a.example/1", false},
        MatchCase{"https://a.example/:n(\\d{2,3})", "https://a.example/1234", false},
        MatchCase{"https://a.example/:n(\\d{2,3}?)(\\d*)",
                  "https://a.example/1234",
                  true,
                  C::pathname,
                  {{"n", "12"}, {"0", "34"}}},
        MatchCase{"https://a.example/:x([^\\d\\W]+)", "https://a.example/ab_c", true},
        MatchCase{"https://a.example/:x([^\\d\\W]+)", "https://a.example/ab1", false},
        MatchCase{"https://a.example/:x([\\x41-\\u{5A}]+)", "https://a.example/AZ", true},
        MatchCase{"https://a.example/:x([\\x41-\\u{5A}]+)", "https://a.example/Az", false},
        MatchCase{"https://a.example/:x([[a-c][x]]+)", "https://a.example/axc", true},
        MatchCase{"https://a.example/:x(\\w+\\b)-", "https://a.example/ab-", true},
        MatchCase{"https://a.example/:x(a\\Bb)", "https://a.example/ab", true},
        MatchCase{"https://a.example/:x((?=ab)a)b", "https://a.example/ab", true},
        MatchCase{"https://a.example/:x((?=ac)a)b", "https://a.example/ab", false},
        MatchCase{"https://a.example/(\\w+)/(\\1)", "https://a.example/ab/ab", true},
        MatchCase{"https://a.example/(\\w+)/(\\1)", "https://a.example/ab/ac", false},
        // Modifiers: "i" folds case within its group only.
        MatchCase{"https://a.example/(a(?i:B))", "https://a.example/aB", true},
        MatchCase{"https://a.example/(a(?i:B))", "https://a.example/ab", true},
        MatchCase{"https://a.example/(a(?i:B))", "https://a.example/AB", false},
        MatchCase{"https://a.example/((?i:a(?-i:b)c))", "https://a.example/AbC", true},
        MatchCase{"https://a.example/((?i:a(?-i:b)c))", "https://a.example/ABC", false},
        MatchCase{"https://a.example/((?i:[a-c]+|x))(\\w)",
                  "https://a.example/aBcD",
                  true,
                  C::pathname,
                  {{"0", "aBc"}, {"1", "D"}}},
        MatchCase{"https://a.example/((?i:[^a]))", "https://a.example/A", false},
        MatchCase{"https://a.example/((?i:\\W))", "https://a.example/A", false},
        MatchCase{"https://a.example/((?ims-:a.))", "https://a.example/AB", true},
        // A back-reference compares as the modifiers at its place say.
        MatchCase{"https://a.example/(a)((?i:\\1))", "https://a.example/aA", true},
        MatchCase{"https://a.example/((?i:a))(\\1)", "https://a.example/AA", true},
        MatchCase{"https://a.example/((?i:a))(\\1)", "https://a.example/Aa", false},
        // A group that took no part refers to nothing.
        MatchCase{"https://a.example/x(a)?(\\1b)",
                  "https://a.example/xb",
                  true,
                  C::pathname,
                  {{"0", "<undefined>"}, {"1", "b"}}},
        // The host a pattern sees is already punycode.
        MatchCase{"https://:h(xn--.+).example/", "https://\xC3\xA9.example/", true},
        // A repetition that matched nothing does not repeat.
        MatchCase{"https://a.example/:x((?:a?)*?b)", "https://a.example/aab", true},
        // Long inputs: single-character repetitions do not nest.
        MatchCase{"https://a.example/:x([a-z]+)", "https://a.example/" + std::string(100'000, 'a'),
                  true},
        // Long inputs: other repetitions do not nest either.
        MatchCase{"https://a.example/((?:a|b)*)",
                  "https://a.example/" + std::string(16'384, 'a'),
                  true,
                  C::pathname,
                  {{"0", std::string(16'384, 'a')}}},
        MatchCase{"https://a.example/blog/((?:\\w|-)+)",
                  "https://a.example/blog/" + repeated("ab-", 5'500), true},
        MatchCase{"https://a.example/blog/((?:\\w|-)+)",
                  "https://a.example/blog/" + repeated("ab-", 5'500) + ".", false},
        MatchCase{"https://a.example/:path+", "https://a.example" + repeated("/seg", 4'000), true},
        MatchCase{"https://a.example/:path*", "https://a.example" + repeated("/seg", 4'000), true},
        MatchCase{"https://a.example/(\\d+)+", "https://a.example" + repeated("/12", 5'500), true},
        MatchCase{"https://a.example/(\\d+)+", "https://a.example" + repeated("/12", 5'500) + "/x",
                  false},
        // Hostnames: "." separates, case folds, IDNA, IPv4 and IPv6.
        MatchCase{"https://:sub.tolvi.app/*",
                  "https://WWW.tolvi.app/x",
                  true,
                  C::hostname,
                  {{"sub", "www"}}},
        MatchCase{"https://:sub.tolvi.app/*", "https://a.b.tolvi.app/x", false},
        MatchCase{
            "https://*.tolvi.app/*", "https://a.b.tolvi.app/x", true, C::hostname, {{"0", "a.b"}}},
        MatchCase{"https://*.tolvi.app/*", "https://tolvi.app/x", false},
        MatchCase{"https://b\xC3\xBC"
                  "cher.example/",
                  "https://B\xC3\x9C"
                  "CHER.example/",
                  true, C::hostname},
        MatchCase{"https://127.0.0.1/", "https://0x7f.1/", true},
        MatchCase{"http://[\\:\\:1]/", "http://[0:0::1]/", true},
        // Ports: any with "*", the default one dropped on both sides.
        MatchCase{
            "https://tolvi.app:*/*", "https://tolvi.app:8443/", true, C::port, {{"0", "8443"}}},
        MatchCase{"https://tolvi.app:*/*", "https://tolvi.app/", true, C::port, {{"0", ""}}},
        MatchCase{"https://tolvi.app:8443/*", "https://tolvi.app/", false},
        MatchCase{"https://tolvi.app:8443/*", "https://tolvi.app:8443/", true},
        MatchCase{"http://tolvi.app:80/*", "http://tolvi.app/", true},
        MatchCase{"http://tolvi.app:443/*", "http://tolvi.app/", false},
        MatchCase{"http://tolvi.app:443/*", "http://tolvi.app:443/", true},
        MatchCase{"https://app.example:0443/*", "https://app.example/x", true},
        MatchCase{"https://app.example:00443/*", "https://app.example:443/x", true},
        MatchCase{"https://app.example:0443/*", "https://app.example:8443/x", false},
        MatchCase{"wss://app.example:0443/*", "wss://app.example/x", true},
        MatchCase{"http://tolvi.app:0080/*", "http://tolvi.app/", true},
        MatchCase{"http://tolvi.app:0443/*", "http://tolvi.app/", false},
        MatchCase{"http://tolvi.app:0443/*", "http://tolvi.app:443/", true},
        // User info, search and hash have their own groups.
        MatchCase{"https://:user@tolvi.app/*",
                  "https://bob@tolvi.app/",
                  true,
                  C::username,
                  {{"user", "bob"}}},
        MatchCase{"https://:user@tolvi.app/*", "https://tolvi.app/", false},
        MatchCase{"https://alice\\:secret@tolvi.app/*", "https://alice:secret@tolvi.app/x", true},
        MatchCase{"https://alice\\:secret@tolvi.app/*", "https://alice@tolvi.app/x", false},
        MatchCase{"https://a.example/s?q=:term",
                  "https://a.example/s?q=a%20b/c",
                  true,
                  C::search,
                  {{"term", "a%20b/c"}}},
        MatchCase{"https://a.example/*#:frag",
                  "https://a.example/#top",
                  true,
                  C::hash,
                  {{"frag", "top"}}},
        // Other schemes.
        MatchCase{"mailto\\:*", "mailto:someone@example.com", true},
        MatchCase{"data\\:text/plain,*", "data:text/plain,hello", true},
        MatchCase{"foo://h/*", "foo://h/a", true}, MatchCase{"foo://h/*", "foo://H/a", false},
        // Addresses that are not URLs fit nothing.
        MatchCase{"https://tolvi.app/*", "not a url", false},
        MatchCase{"https://tolvi.app/*", "https://tolvi.app:99999/", false}));

TEST(PatternMatchResult, CarriesInputsAndGroupsPerComponent) {
  auto p = UrlPattern::parse("https://:sub.tolvi.app/:page/*\\?x=:v#*");
  ASSERT_TRUE(p.has_value()) << p.error();
  auto m = fit(*p, "https://u:pw@WWW.tolvi.app:443/inbox/a/b?x=1#top");
  ASSERT_TRUE(m.has_value());
  const std::array<std::string, kComponentCount> inputs = {
      "https", "u", "pw", "www.tolvi.app", "", "/inbox/a/b", "x=1", "top"};
  for (size_t i = 0; i < kComponentCount; ++i)
    EXPECT_EQ(m->components[i].input, inputs[i]) << component_name(Component(i));
  using G = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(m->component(C::protocol).groups, G{});
  EXPECT_EQ(m->component(C::username).groups, (G{{"0", "u"}}));
  EXPECT_EQ(m->component(C::hostname).groups, (G{{"sub", "www"}}));
  EXPECT_EQ(m->component(C::pathname).groups, (G{{"page", "inbox"}, {"0", "a/b"}}));
  EXPECT_EQ(m->component(C::search).groups, (G{{"v", "1"}}));
  EXPECT_EQ(m->component(C::hash).groups, (G{{"0", "top"}}));
}

TEST(PatternMatchResult, RelativeAddressAgainstABase) {
  auto p = UrlPattern::parse("https://tolvi.app/app/*");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(fit(*p, "../app/x", "https://tolvi.app/other/y").has_value());
  EXPECT_FALSE(fit(*p, "x", "https://tolvi.app/other/").has_value());
  EXPECT_FALSE(fit(*p, "x", "not a base").has_value());
}

TEST(PatternRegexpGroups, AreReported) {
  EXPECT_FALSE(UrlPattern::parse("https://tolvi.app/:x/*")->has_regexp_groups());
  EXPECT_TRUE(UrlPattern::parse("https://tolvi.app/:x(\\d+)")->has_regexp_groups());
  // "([^\/]+?)" and "(.*)" are the same as ":x" and "*".
  EXPECT_FALSE(UrlPattern::parse("https://tolvi.app/([^\\/]+?)/(.*)")->has_regexp_groups());
}

// ---- the remote grants' patterns ----

TEST(RemotePattern, AdjustsEmptySearchHashAndPathname) {
  struct Case {
    const char *text;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"https://tolvi.app/*", {"https", "*", "*", "tolvi.app", "", "/*", "*", "*"}},
      {"https://tolvi.app", {"https", "*", "*", "tolvi.app", "", "*", "*", "*"}},
      {"https://tolvi.app/", {"https", "*", "*", "tolvi.app", "", "*", "*", "*"}},
      {"https://tolvi.app/?#", {"https", "*", "*", "tolvi.app", "", "*", "*", "*"}},
      {"https://tolvi.app/#x", {"https", "*", "*", "tolvi.app", "", "*", "*", "x"}},
      {"https://tolvi.app/app/", {"https", "*", "*", "tolvi.app", "", "/app/", "*", "*"}},
      {"https://tolvi.app/?q", {"https", "*", "*", "tolvi.app", "", "*", "q", "*"}},
  };
  for (const auto &c : cases) {
    auto p = parse_remote_pattern(c.text);
    ASSERT_TRUE(p.has_value()) << c.text << ": " << p.error();
    EXPECT_EQ(pattern_strings(*p), c.components) << c.text;
  }
  EXPECT_FALSE(parse_remote_pattern("/app/*").has_value());
  EXPECT_FALSE(parse_remote_pattern("https://a b/*").has_value());
  EXPECT_FALSE(parse_remote_pattern("https://tolvi.app/(").has_value());
}

struct RemoteCase {
  const char *url;
  bool fits_host;     // "https://tolvi.app/*"
  bool fits_www_host; // "https://www.tolvi.app/*"
};

class RemotePatterns : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemotePatterns, FitOnlyHttpsOnTheirHost) {
  static const UrlPattern host = *parse_remote_pattern("https://tolvi.app/*");
  static const UrlPattern www = *parse_remote_pattern("https://www.tolvi.app/*");
  const auto &c = GetParam();
  EXPECT_EQ(host.test(c.url), c.fits_host) << c.url;
  EXPECT_EQ(www.test(c.url), c.fits_www_host) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePatterns,
    ::testing::Values(
        RemoteCase{"https://tolvi.app/", true, false}, RemoteCase{"https://tolvi.app", true, false},
        RemoteCase{"https://tolvi.app/app/", true, false},
        RemoteCase{"https://tolvi.app/app/index.html?setup=1#step2", true, false},
        RemoteCase{"https://tolvi.app/?", true, false},
        RemoteCase{"https://tolvi.app/#", true, false},
        RemoteCase{"https://tolvi.app/a/../../b", true, false},
        RemoteCase{"https://www.tolvi.app/", false, true},
        RemoteCase{"https://www.tolvi.app/app/?x=1#y", false, true},
        // Scheme.
        RemoteCase{"http://tolvi.app/", false, false},
        RemoteCase{"http://www.tolvi.app/", false, false},
        RemoteCase{"wss://tolvi.app/", false, false}, RemoteCase{"ftp://tolvi.app/", false, false},
        RemoteCase{"tolvi://localhost/", false, false},
        RemoteCase{"file:///tolvi.app/", false, false},
        // Host.
        RemoteCase{"https://evil.example/", false, false},
        RemoteCase{"https://tolvi.app.evil.example/", false, false},
        RemoteCase{"https://eviltolvi.app/", false, false},
        RemoteCase{"https://a.tolvi.app/", false, false},
        RemoteCase{"https://www.www.tolvi.app/", false, false},
        RemoteCase{"https://wwwtolvi.app/", false, false},
        RemoteCase{"https://tolvi.app./", false, false},
        RemoteCase{"https://evil.example/https://tolvi.app/", false, false},
        RemoteCase{"https://evil.example/?u=https://tolvi.app/", false, false},
        RemoteCase{"https://evil.example/#https://tolvi.app/", false, false},
        // Case and encodings of the host fold to the same host.
        RemoteCase{"https://TOLVI.APP/", true, false},
        RemoteCase{"HTTPS://WWW.Tolvi.App/X", false, true},
        RemoteCase{"https://tolvi%2Eapp/", true, false},
        RemoteCase{"https://\xEF\xBD\x94olvi.app/", true, false},
        // Ports: the default one is no port; any other is another origin.
        RemoteCase{"https://tolvi.app:443/", true, false},
        RemoteCase{"https://www.tolvi.app:443/x", false, true},
        RemoteCase{"https://tolvi.app:8443/", false, false},
        RemoteCase{"https://tolvi.app:80/", false, false},
        RemoteCase{"https://www.tolvi.app:8443/", false, false},
        // User info is its own component and any is accepted.
        RemoteCase{"https://user@tolvi.app/", true, false},
        RemoteCase{"https://user:pw@www.tolvi.app/", false, true},
        RemoteCase{"https://tolvi.app@evil.example/", false, false},
        RemoteCase{"https://www.tolvi.app:pw@evil.example/", false, false},
        RemoteCase{"https://evil.example\\@tolvi.app/", false, false},
        // Paths, queries and fragments of any kind.
        RemoteCase{"https://tolvi.app/%2e%2e/x", true, false},
        RemoteCase{"https://tolvi.app/a b/\xC3\xA9?q= r#f g", true, false},
        RemoteCase{"https://tolvi.app\\app\\", true, false},
        // Not URLs.
        RemoteCase{"", false, false}, RemoteCase{"tolvi.app", false, false},
        RemoteCase{"https://", false, false}, RemoteCase{"https://tolvi.app:x/", false, false}));

// ---- limits: long and pathological addresses end, and fit nothing ----

TEST(PatternLimits, LongAddressesMatchWithoutExhaustingTheStack) {
  auto p = parse_remote_pattern("https://tolvi.app/*");
  ASSERT_TRUE(p.has_value());
  const std::string long_path(1'000'000, 'a');
  EXPECT_TRUE(p->test("https://tolvi.app/" + long_path + "?" + long_path + "#" + long_path));

  auto named = UrlPattern::parse("https://tolvi.app/:a/:b");
  ASSERT_TRUE(named.has_value());
  EXPECT_TRUE(named->test("https://tolvi.app/x/" + long_path));
  EXPECT_FALSE(named->test("https://tolvi.app/x/" + long_path + "/"));
}

// A repetition of more than one character keeps its rounds on the matcher's
// own stack: a long address fits as the standard says.
TEST(PatternLimits, DeepRepetitionFitsLongAddresses) {
  auto p = UrlPattern::parse("https://tolvi.app/:seg+");
  ASSERT_TRUE(p.has_value());
  std::string path;
  for (int i = 0; i < 50; ++i)
    path += "/s";
  EXPECT_TRUE(p->test("https://tolvi.app" + path));
  for (int i = 0; i < 100'000; ++i)
    path += "/s";
  auto m = fit(*p, "https://tolvi.app" + path);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->component(C::pathname).groups[0].second, path.substr(1));
}

TEST(PatternLimits, CatastrophicBacktrackingGivesUp) {
  // "((?:[^]+?)+)b$" against "aaa...a" tries every way to split the input.
  auto p = UrlPattern::parse("https://tolvi.app/*\\?:a+b");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->test("https://tolvi.app/?aab"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p->test("https://tolvi.app/?" + std::string(40, 'a')));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Expressions that backtrack exponentially (or by a high power) in a plain
// backtracking engine: each runs out of its budget and fits nothing, while a
// short input that fits still does.
TEST(PatternLimits, BacktrackingRegexpsGiveUp) {
  struct Case {
    const char *pattern;
    std::string fitting, hopeless;
  };
  const std::string as(60, 'a');
  const Case cases[] = {
      {"https://a.example/:x((?:a+)+b)", "aab", as},
      {"https://a.example/:x((?:a|a)*b)", "aab", as},
      {"https://a.example/:x((?:a*)*b)", "aab", as},
      {"https://a.example/:x((?:(?:a*)*)*c)", "ac", as},
      {"https://a.example/:x((?:a|aa)+c)", "aac", as},
      {"https://a.example/:x(a*a*a*a*a*a*a*a*a*a*a*b)", "ab", std::string(400, 'a')},
      {"https://a.example/:x((?:\\w+\\d?)+!)", "ab!", as},
      {"https://a.example/(h[^\\/]+)*(.*)*(.*)*(.*)*(.*)*(.*)*(.*)*(.*)*(.*)*x", "hx", "h" + as},
  };
  for (const auto &c : cases) {
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    EXPECT_TRUE(p->test("https://a.example/" + c.fitting)) << c.pattern;
    EXPECT_FALSE(p->test("https://a.example/" + c.hopeless)) << c.pattern;
    auto m = p->match("https://a.example/" + c.hopeless);
    ASSERT_FALSE(m.has_value()) << c.pattern;
    EXPECT_EQ(m.error(), "the URL pattern gave up on the pathname: too many steps");
  }
}

// Past the bound on backtracking memory the match gives up with an error,
// which is no fit for test() and no answer for match().
TEST(PatternLimits, RegexpGroupsGiveUpOnOverlongInputWithAnError) {
  auto p = UrlPattern::parse("https://tolvi.app/:x((?:a|b)*)");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->test("https://tolvi.app/" + std::string(1000, 'a')));
  EXPECT_TRUE(p->test("https://tolvi.app/" + std::string(100'000, 'a')));
  const std::string overlong = "https://tolvi.app/" + std::string(4'000'000, 'a');
  EXPECT_FALSE(p->test(overlong));
  auto m = p->match(overlong);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "the URL pattern gave up on the pathname: too long an input");
}

} // namespace
} // namespace tolvi::url
