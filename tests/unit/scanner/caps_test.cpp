/*
 * Pins down the scanner capability reader: tag_text pulls one element's text, and parse_caps reads
 * the size numbers and source flags. write_caps_json and status_sentence word the results.
 * parse_caps is fed small fragments so each rule shows alone, and the defaults 2550 by 3508 appear
 * wherever a size is missing or refused.
 */
#include "scanner/caps.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;

// Any namespace prefix matches, and whitespace around the text is trimmed, including no-break and
// ideographic spaces. Entities stay undecoded, and text stops before a CDATA section. A name that
// merely ends in the wanted one, a missing end tag or a missing opening angle bracket gives no
// result. An empty element gives an empty string, which is distinct from none.
TEST(TagText, FindsTheFirstElementWithAnyPrefixOrNone) {
  struct Case {
    std::string doc;
    std::optional<std::string> text;
  } cases[] = {
      {"<pwg:MakeAndModel>\n  Acme Scan 5 \t\r\n</pwg:MakeAndModel>", "Acme Scan 5"},
      {"<MakeAndModel>Plain</MakeAndModel>", "Plain"},
      {"<a:MakeAndModel>First</a:MakeAndModel><MakeAndModel>Second</MakeAndModel>", "First"},
      // A start tag with attributes is found only through its prefixed end tag.
      {"<pwg:MakeAndModel x=\"1\">Hidden</pwg:MakeAndModel><x>", ""},
      {"<MakeAndModel x=\"1\">Hidden</MakeAndModel>", std::nullopt},
      {"<pwg:MakeAndModel>No end", std::nullopt},
      {"MakeAndModel>at the start<", std::nullopt},
      {"<pwg:NotMakeAndModel>x</pwg:NotMakeAndModel>", std::nullopt},
      {"<x:MakeAndModel></x:MakeAndModel>", ""},
      {"<x:MakeAndModel>A &amp; B<![CDATA[c]]></x:MakeAndModel>", "A &amp; B"},
      {"<x:MakeAndModel>\xC2\xA0"
       "Nbsp\xE3\x80\x80</x:MakeAndModel>",
       "Nbsp"},
      {"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tag_text(c.doc, "MakeAndModel"), c.text) << c.doc;
}

// Accepted are a single leading plus, leading zeros, surrounding blanks and values up to
// UINT32_MAX. Zero, any minus sign, decimals, inner blanks, letters, UINT32_MAX plus one, empty
// text and a doubled plus all fall back to the default width 2550; the absent height stays 3508.
TEST(ParseCaps, ReadsNumbersByTheirStrictRulesElseTheDefaults) {
  struct Case {
    std::string text;
    std::uint32_t width;
  } cases[] = {
      {"2550", 2550},
      {"+2550", 2550},
      {"002550", 2550},
      {" 1234 ", 1234},
      {"4294967295", 4294967295u},
      {"0", 2550},
      {"-1", 2550},
      {"-0", 2550},
      {"2550.0", 2550},
      {"25 50", 2550},
      {"abc", 2550},
      {"4294967296", 2550},
      {"", 2550},
      {"+", 2550},
      {"++5", 2550},
      {"5100", 5100},
  };
  for (const auto &c : cases) {
    auto caps = parse_caps("<scan:MaxWidth>" + c.text + "</scan:MaxWidth>");
    EXPECT_EQ(caps.max_width, c.width) << c.text;
    EXPECT_EQ(caps.max_height, 3508u);
  }
}

// The search is case-sensitive, so platenInputCaps sets nothing, while PlatenInputCaps inside a
// comment still sets flatbed. An empty Adf element sets feeder, but a lone AdfDuplexInputCaps sets
// duplex without feeder.
TEST(ParseCaps, TellsTheSourcesApartByPlainSearch) {
  struct Case {
    std::string doc;
    bool flatbed, feeder, duplex;
  } cases[] = {
      {"<html><body>Hello</body></html>", false, false, false},
      {"<scan:Platen><scan:PlatenInputCaps/></scan:Platen>", true, false, false},
      {"<scan:Adf><scan:AdfSimplexInputCaps/></scan:Adf>", false, true, false},
      {"<scan:Adf></scan:Adf>", false, true, false},
      {"<scan:AdfDuplexInputCaps/>", false, false, true},
      {"<!-- PlatenInputCaps -->", true, false, false},
      {"<scan:platenInputCaps/>", false, false, false},
  };
  for (const auto &c : cases) {
    auto caps = parse_caps(c.doc);
    EXPECT_EQ(caps.flatbed, c.flatbed) << c.doc;
    EXPECT_EQ(caps.feeder, c.feeder) << c.doc;
    EXPECT_EQ(caps.duplex, c.duplex) << c.doc;
  }
}

// When both sources list sizes, the first MaxWidth and MaxHeight in the document win, here the
// platen's 2480 by 3508 over the feeder's 2550 by 4200.
TEST(ParseCaps, UsesTheFirstSizesOfTheWholeDocument) {
  std::string doc = "<pwg:MakeAndModel>Acme</pwg:MakeAndModel>"
                    "<scan:PlatenInputCaps><scan:MaxWidth>2480</scan:MaxWidth>"
                    "<scan:MaxHeight>3508</scan:MaxHeight></scan:PlatenInputCaps>"
                    "<scan:AdfSimplexInputCaps><scan:MaxWidth>2550</scan:MaxWidth>"
                    "<scan:MaxHeight>4200</scan:MaxHeight></scan:AdfSimplexInputCaps>";
  auto caps = parse_caps(doc);
  // Keys come in a fixed order, with no spaces between them.
  EXPECT_EQ(write_caps_json(caps), R"({"makeModel":"Acme","flatbed":true,"feeder":true,)"
                                   R"("duplex":false,"maxWidth":2480,"maxHeight":3508})");
}

// Quote, backslash and newline are escaped, while the UTF-8 é passes through as its raw bytes.
TEST(WriteCapsJson, EscapesOnlyWhatJsonNeeds) {
  // A default ScannerCaps has an empty make_model, all flags false and the 2550 by 3508 sizes.
  ScannerCaps caps;
  caps.make_model = "A \"B\" \\ C\n\xC3\xA9";
  EXPECT_EQ(write_caps_json(caps),
            "{\"makeModel\":\"A \\\"B\\\" \\\\ C\\n\xC3\xA9\",\"flatbed\":false,\"feeder\":false,"
            "\"duplex\":false,\"maxWidth\":2550,\"maxHeight\":3508}");
}

// Known codes, 418 among them, carry their reason phrase, while 599 and 306 have none and get a
// placeholder. The sentence says error even for 302.
TEST(StatusSentence, NamesTheCodeAndItsReasonPhrase) {
  EXPECT_EQ(status_sentence(404), "The scanner answered with an error (404 Not Found).");
  EXPECT_EQ(status_sentence(503), "The scanner answered with an error (503 Service Unavailable).");
  EXPECT_EQ(status_sentence(418), "The scanner answered with an error (418 I'm a teapot).");
  EXPECT_EQ(status_sentence(302), "The scanner answered with an error (302 Found).");
  EXPECT_EQ(status_sentence(599),
            "The scanner answered with an error (599 <unknown status code>).");
  EXPECT_EQ(status_sentence(306),
            "The scanner answered with an error (306 <unknown status code>).");
}
