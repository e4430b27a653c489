// The URL parser and serialiser. Cases marked "std" are examples of the URL
// Standard's own text; the others are edge cases of its algorithms.
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace tolvi::url {
namespace {

struct ParseCase {
  const char *input;
  const char *base; // nullptr: none
  const char *href; // nullptr: the parse fails
};

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesAsExpected) {
  const ParseCase &c = GetParam();
  std::optional<Url> base;
  if (c.base != nullptr) {
    auto b = parse(c.base);
    ASSERT_TRUE(b.has_value()) << c.base;
    base = *b;
  }
  auto u = parse(c.input, base ? &*base : nullptr);
  if (c.href == nullptr) {
    EXPECT_FALSE(u.has_value()) << c.input << " gave " << (u ? u->href() : "");
    return;
  }
  ASSERT_TRUE(u.has_value()) << c.input;
  EXPECT_EQ(u->href(), c.href) << c.input;
  // Serialising is idempotent: the output parses back to itself.
  auto again = parse(u->href());
  ASSERT_TRUE(again.has_value()) << u->href();
  EXPECT_EQ(again->href(), u->href());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    ::testing::Values(
        // Schemes, special and not (std examples).
        ParseCase{"https://example.com/", nullptr, "https://example.com/"},
        ParseCase{"https://localhost:8000/search?q=text#hello", nullptr,
                  "https://localhost:8000/search?q=text#hello"},
        ParseCase{"urn:isbn:9780307476463", nullptr, "urn:isbn:9780307476463"},
        ParseCase{"file:///ada/Analytical%20Engine/README.md", nullptr,
                  "file:///ada/Analytical%20Engine/README.md"},
        ParseCase{"HTTPS://EXAMPLE.com", nullptr, "https://example.com/"},
        ParseCase{"  https://example.com/\t\n ", nullptr, "https://example.com/"},
        ParseCase{"ht\ntps://exa\tmple.com/p\ra", nullptr, "https://example.com/pa"},
        ParseCase{"https:example.org", nullptr, "https://example.org/"},
        ParseCase{"https:\\\\example.org\\a\\b", nullptr, "https://example.org/a/b"},
        ParseCase{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
        ParseCase{"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
        ParseCase{"foo://host/a\\b", nullptr, "foo://host/a\\b"},
        ParseCase{"foo://", nullptr, "foo://"},
        ParseCase{"mailto:someone@example.com?subject=hi", nullptr,
                  "mailto:someone@example.com?subject=hi"},
        ParseCase{"data:text/plain, hi ?x", nullptr, "data:text/plain, hi%20?x"},
        ParseCase{"javascript:alert(1)", nullptr, "javascript:alert(1)"},
        ParseCase{"1http://example.com", nullptr, nullptr}, ParseCase{"", nullptr, nullptr},
        ParseCase{"example.com", nullptr, nullptr},
        // Hosts: case, percent-decoding, forbidden code points, IDNA.
        ParseCase{"http://ExAmPlE.CoM/", nullptr, "http://example.com/"},
        ParseCase{"http://ex%41mple.com/", nullptr, "http://example.com/"},
        ParseCase{"http://exa mple.com/", nullptr, nullptr},
        ParseCase{"http://ex%20ample/", nullptr, nullptr},
        ParseCase{"http://a<b/", nullptr, nullptr}, ParseCase{"http://a%25b/", nullptr, nullptr},
        ParseCase{"http:///", nullptr, nullptr}, ParseCase{"http://?x", nullptr, nullptr},
        ParseCase{"http://user@/", nullptr, nullptr},
        ParseCase{"http://b\xC3\xBC"
                  "cher.example/",
                  nullptr, "http://xn--bcher-kva.example/"},
        ParseCase{"http://B\xC3\x9C"
                  "CHER.example/",
                  nullptr, "http://xn--bcher-kva.example/"},
        ParseCase{"http://\xE2\x98\x95.example/", nullptr, "http://xn--53h.example/"},
        ParseCase{"http://\xEF\xBC\xB7\xEF\xBC\xB7\xEF\xBC\xB7.example/", nullptr,
                  "http://www.example/"},
        ParseCase{"http://a\xEF\xBF\xBD"
                  "b/",
                  nullptr, nullptr},
        ParseCase{"http://%ff/", nullptr, nullptr},
        ParseCase{"foo://ex%41mple/", nullptr, "foo://ex%41mple/"},
        ParseCase{"foo://H\xC3\xA9/", nullptr, "foo://H%C3%A9/"},
        ParseCase{"foo://a b/", nullptr, nullptr},
        // IPv4 in all its forms.
        ParseCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        ParseCase{"http://127.1/", nullptr, "http://127.0.0.1/"},
        ParseCase{"http://2130706433/", nullptr, "http://127.0.0.1/"},
        ParseCase{"http://0177.0.0.01/", nullptr, "http://127.0.0.1/"},
        ParseCase{"http://0x7F000001/", nullptr, "http://127.0.0.1/"},
        ParseCase{"http://192.168.0.1./", nullptr, "http://192.168.0.1/"},
        ParseCase{"http://0x/", nullptr, "http://0.0.0.0/"},
        ParseCase{"http://256.0.0.1/", nullptr, nullptr},
        ParseCase{"http://1.2.3.4.5/", nullptr, nullptr},
        ParseCase{"http://4294967296/", nullptr, nullptr},
        ParseCase{"http://09.1/", nullptr, nullptr},
        ParseCase{"http://1.2.3.09/", nullptr, nullptr},
        ParseCase{"http://999999999999999999999/", nullptr, nullptr},
        ParseCase{"http://1.0x/", nullptr, "http://1.0.0.0/"},
        ParseCase{"http://foo.09/", nullptr, nullptr},
        ParseCase{"http://09.foo/", nullptr, "http://09.foo/"},
        ParseCase{"foo://0x7f.1/", nullptr, "foo://0x7f.1/"},
        // IPv6: compression, embedded IPv4, failures.
        ParseCase{"http://[2001:0db8:85a3:0000:0000:8a2e:0370:7334]/", nullptr,
                  "http://[2001:db8:85a3::8a2e:370:7334]/"},
        ParseCase{"http://[0:f:0:0:f:f:0:0]/", nullptr, "http://[0:f::f:f:0:0]/"},
        ParseCase{"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
        ParseCase{"http://[::]/", nullptr, "http://[::]/"},
        ParseCase{"http://[1::]/", nullptr, "http://[1::]/"},
        ParseCase{"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
        ParseCase{"http://[1:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/"},
        ParseCase{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
        ParseCase{"http://[A:B::C]/", nullptr, "http://[a:b::c]/"},
        ParseCase{"foo://[::1]/", nullptr, "foo://[::1]/"},
        ParseCase{"http://[::1/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        ParseCase{"http://[1::2::3]/", nullptr, nullptr},
        ParseCase{"http://[:1]/", nullptr, nullptr}, ParseCase{"http://[1:]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3]/", nullptr, nullptr},
        ParseCase{"http://[::1.2.3]/", nullptr, nullptr},
        ParseCase{"http://[::1.2.3.256]/", nullptr, nullptr},
        ParseCase{"http://[::01.2.3.4]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
        ParseCase{"http://[12345::]/", nullptr, nullptr},
        ParseCase{"http://[g::]/", nullptr, nullptr},
        // Ports: default ports dropped, range, junk.
        ParseCase{"https://example.com:443/", nullptr, "https://example.com/"},
        ParseCase{"http://example.com:80/", nullptr, "http://example.com/"},
        ParseCase{"http://example.com:0080/", nullptr, "http://example.com/"},
        ParseCase{"https://example.com:80/", nullptr, "https://example.com:80/"},
        ParseCase{"http://example.com:443/", nullptr, "http://example.com:443/"},
        ParseCase{"ws://example.com:80/", nullptr, "ws://example.com/"},
        ParseCase{"wss://example.com:443/", nullptr, "wss://example.com/"},
        ParseCase{"ftp://example.com:21/", nullptr, "ftp://example.com/"},
        ParseCase{"foo://example.com:80/", nullptr, "foo://example.com:80/"},
        ParseCase{"http://example.com:/", nullptr, "http://example.com/"},
        ParseCase{"http://example.com:65535/", nullptr, "http://example.com:65535/"},
        ParseCase{"http://example.com:65536/", nullptr, nullptr},
        ParseCase{"http://example.com:8a/", nullptr, nullptr},
        ParseCase{"http://example.com:-1/", nullptr, nullptr},
        ParseCase{"http://:80/", nullptr, nullptr},
        // User info: kept, percent-encoded with the userinfo set.
        ParseCase{"https://user:pass@example.com/", nullptr, "https://user:pass@example.com/"},
        ParseCase{"https://user@example.com/", nullptr, "https://user@example.com/"},
        ParseCase{"https://:pass@example.com/", nullptr, "https://:pass@example.com/"},
        ParseCase{"https://:@example.com/", nullptr, "https://example.com/"},
        ParseCase{"https://a@b@example.com/", nullptr, "https://a%40b@example.com/"},
        ParseCase{"https://a:b:c@example.com/", nullptr, "https://a:b%3Ac@example.com/"},
        ParseCase{"https://us er:p\xC3\xA4ss@example.com/", nullptr,
                  "https://us%20er:p%C3%A4ss@example.com/"},
        ParseCase{"https://tolvi.app@evil.example/", nullptr, "https://tolvi.app@evil.example/"},
        // Paths: dot segments, percent-encoding, backslashes.
        ParseCase{"http://example.com/a/./b/../c", nullptr, "http://example.com/a/c"},
        ParseCase{"http://example.com/a/%2e/b/%2E%2e/c", nullptr, "http://example.com/a/c"},
        ParseCase{"http://example.com/usr/..", nullptr, "http://example.com/"},
        ParseCase{"http://example.com/../../..", nullptr, "http://example.com/"},
        ParseCase{"http://example.com/a/.", nullptr, "http://example.com/a/"},
        ParseCase{"http://example.com/a b\"<>`{}^|", nullptr,
                  "http://example.com/a%20b%22%3C%3E%60%7B%7D%5E|"},
        ParseCase{"http://example.com/%zz%41", nullptr, "http://example.com/%zz%41"},
        ParseCase{"http://example.com/\xE2\x80\xBD", nullptr, "http://example.com/%E2%80%BD"},
        ParseCase{"http://example.com/\xFF", nullptr, "http://example.com/%EF%BF%BD"},
        ParseCase{"http://example.com/a\\b", nullptr, "http://example.com/a/b"},
        ParseCase{"http://example.com", nullptr, "http://example.com/"},
        ParseCase{"foo://example.com", nullptr, "foo://example.com"},
        ParseCase{"foo:/a/../../b", nullptr, "foo:/b"},
        // Queries and fragments: their encode sets.
        ParseCase{"http://example.com/?a b\"<>'`", nullptr,
                  "http://example.com/?a%20b%22%3C%3E%27`"},
        ParseCase{"foo://example.com/?a'b", nullptr, "foo://example.com/?a'b"},
        ParseCase{"http://example.com/?", nullptr, "http://example.com/?"},
        ParseCase{"http://example.com/#", nullptr, "http://example.com/#"},
        ParseCase{"http://example.com/#a b\"<>`#", nullptr,
                  "http://example.com/#a%20b%22%3C%3E%60#"},
        ParseCase{"http://example.com/?q=\xC3\xA9#\xC3\xA9", nullptr,
                  "http://example.com/?q=%C3%A9#%C3%A9"},
        ParseCase{"http://example.com/?a#b?c", nullptr, "http://example.com/?a#b?c"},
        // File URLs.
        ParseCase{"file:///C:/Windows/", nullptr, "file:///C:/Windows/"},
        ParseCase{"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
        ParseCase{"file://server/share", nullptr, "file://server/share"},
        ParseCase{"file:c|/x/../..", nullptr, "file:///c:/"},
        ParseCase{"file:///C|/x", nullptr, "file:///C:/x"},
        // Relative references.
        ParseCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "https://discussion.example/admin/*"},
        ParseCase{"?x", "https://a.example/b/c?y#z", "https://a.example/b/c?x"},
        ParseCase{"#f", "https://a.example/b/c?y#z", "https://a.example/b/c?y#f"},
        ParseCase{"//other.example/p", "https://a.example/b", "https://other.example/p"},
        ParseCase{"/p", "https://u:pw@a.example:8443/b", "https://u:pw@a.example:8443/p"},
        ParseCase{"d", "https://a.example/b/c", "https://a.example/b/d"},
        ParseCase{"", "https://a.example/b/c?y#z", "https://a.example/b/c?y"},
        ParseCase{"https:d", "https://a.example/b/c", "https://a.example/b/d"},
        ParseCase{"\\\\x\\y", "https://a.example/b", "https://x/y"},
        ParseCase{"#f", "mailto:a@b", "mailto:a@b#f"}, ParseCase{"x", "mailto:a@b", nullptr},
        ParseCase{"/x", "file:///C:/a/b", "file:///C:/x"},
        ParseCase{"..", "file:///C:/", "file:///C:/"}));

TEST(UrlComponents, HoldEachPartOnItsOwn) {
  auto u = parse("HTTPS://User:P%41ss@Tolvi.App:443/a/../b/?q=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "P%41ss");
  ASSERT_TRUE(u->host.has_value());
  EXPECT_EQ(u->host->kind, Host::Kind::domain);
  EXPECT_EQ(u->host->serialize(), "tolvi.app");
  EXPECT_FALSE(u->port.has_value());
  EXPECT_EQ(u->path, (std::vector<std::string>{"b", ""}));
  EXPECT_EQ(u->path_string(), "/b/");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");

  auto v = parse("https://tolvi.app:8443");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->port, 8443);
  EXPECT_FALSE(v->query.has_value());
  EXPECT_FALSE(v->fragment.has_value());

  auto m = parse("mailto:x@y");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->has_opaque_path);
  EXPECT_FALSE(m->host.has_value());
  EXPECT_EQ(m->path_string(), "x@y");
}

TEST(UrlHost, KindsAndSerialisation) {
  auto v4 = parse_host("0x7f.1", false);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->kind, Host::Kind::ipv4);
  EXPECT_EQ(v4->ipv4, 0x7F000001u);
  EXPECT_EQ(v4->serialize(), "127.0.0.1");

  auto v6 = parse_host("[0:0:0:0:0:0:0:1]", false);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->kind, Host::Kind::ipv6);
  EXPECT_EQ(v6->serialize(), "[::1]");

  auto opaque = parse_host("Ex%41mple", true);
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->kind, Host::Kind::opaque);
  EXPECT_EQ(opaque->serialize(), "Ex%41mple");

  auto empty = parse_host("", true);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind, Host::Kind::empty);

  EXPECT_FALSE(parse_host("", false).has_value());
  EXPECT_FALSE(parse_host("a:b", false).has_value());
  EXPECT_FALSE(parse_host("a^b", true).has_value());
}

TEST(UrlPercentEncoding, SetsAndDecoding) {
  // std examples
  EXPECT_EQ(percent_encode("Say what\xE2\x80\xBD", EncodeSet::userinfo), "Say%20what%E2%80%BD");
  EXPECT_EQ(percent_encode("\xE2\x89\xA1", EncodeSet::userinfo), "%E2%89%A1");
  EXPECT_EQ(percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(percent_decode("\xE2\x80\xBD%25%2E"), "\xE2\x80\xBD%.");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%"), "%");

  const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~\x7F";
  EXPECT_EQ(percent_encode(all, EncodeSet::c0_control), " \"#$%&'+,/:;<=>?@[\\]^`{|}~%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::fragment), "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::query), "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::special_query),
            "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::path),
            "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::userinfo),
            "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%7F");
  EXPECT_EQ(percent_encode(all, EncodeSet::component),
            "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%7F");
  EXPECT_EQ(percent_encode(std::string("a\x01\x1F", 3), EncodeSet::c0_control), "a%01%1F");
}

TEST(UrlStateOverride, HostnamePortPathQueryFragment) {
  auto dummy = [] { return *parse("https://dummy.invalid/"); };

  Url u = dummy();
  EXPECT_TRUE(parse_into("Tolvi.App", u, State::hostname));
  EXPECT_EQ(u.host->serialize(), "tolvi.app");
  u = dummy();
  EXPECT_FALSE(parse_into("tolvi.app:8080", u, State::hostname));
  u = dummy();
  EXPECT_FALSE(parse_into("", u, State::hostname));

  u = dummy();
  EXPECT_TRUE(parse_into("443", u, State::port));
  EXPECT_FALSE(u.port.has_value());
  u = dummy();
  EXPECT_TRUE(parse_into("8443", u, State::port));
  EXPECT_EQ(u.port, 8443);
  u = dummy();
  EXPECT_FALSE(parse_into("x", u, State::port));
  u = dummy();
  EXPECT_FALSE(parse_into("70000", u, State::port));

  u = dummy();
  u.path.clear();
  EXPECT_TRUE(parse_into("/a b/../c?d", u, State::path_start));
  EXPECT_EQ(u.path_string(), "/c%3Fd");

  u = dummy();
  u.query = "";
  EXPECT_TRUE(parse_into("a b#c", u, State::query));
  EXPECT_EQ(u.query, "a%20b%23c");

  u = dummy();
  u.fragment = "";
  EXPECT_TRUE(parse_into("a b#c", u, State::fragment));
  EXPECT_EQ(u.fragment, "a%20b#c");
}

} // namespace
} // namespace tolvi::url
