/*
 * Exercises probing a scanner at an address the user typed. clean_address normalises the typed
 * text, and probe_base_url turns it into an eSCL base URL. The JSON writers produce the scanner
 * list and the combined probe reply.
 */
#include "scanner/probe.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;

// Outer whitespace, including no-break and ideographic spaces, is trimmed along with trailing
// slashes; inner blanks are refused. The limit is 200 bytes, not characters, so 199 a's plus the
// two-byte é make 201 bytes and are refused.
TEST(CleanAddress, TrimsAndChecksWhatTheUserTyped) {
  struct Case {
    std::string typed;
    std::optional<std::string> cleaned;
  } cases[] = {
      {"  192.168.1.20/ ", "192.168.1.20"},
      {"192.168.1.20:8080", "192.168.1.20:8080"},
      {"[fe80::1]:443", "[fe80::1]:443"},
      {"https://printer.local:443/eSCL///", "https://printer.local:443/eSCL"},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"///", std::nullopt},
      {"192.168 .1.20", std::nullopt},
      {"printer /", std::nullopt}, // the slash hid the blank, which stays
      {"\xC2\xA0printer\xE3\x80\x80", "printer"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::nullopt},
      {std::string(99, 'a') + "\xC3\xA9" + "/", std::string(99, 'a') + "\xC3\xA9"},
      {std::string(199, 'a') + "\xC3\xA9", std::nullopt}, // 201 bytes
  };
  for (const auto &c : cases)
    EXPECT_EQ(clean_address(c.typed), c.cleaned) << c.typed;
}

TEST(ProbeBaseUrl, AddsTheEsclPathOnlyToABareHost) {
  EXPECT_EQ(probe_base_url("192.168.1.20"), "http://192.168.1.20/eSCL");
  EXPECT_EQ(probe_base_url("printer:8080/eSCL"), "http://printer:8080/eSCL/eSCL");
  EXPECT_EQ(probe_base_url("[fe80::1]:80"), "http://[fe80::1]:80/eSCL");
  EXPECT_EQ(probe_base_url("https://printer"), "https://printer");
  EXPECT_EQ(probe_base_url("FTP://x/y"), "FTP://x/y");
}

// The reply is a two-element array, the scanner object then the caps object, with no spaces.
TEST(ProbeReply, IsTheScannerAndItsCapsInOneCompactArray) {
  ScannerCaps caps;
  caps.make_model = "Acme";
  caps.feeder = true;
  EXPECT_EQ(write_probe_reply_json({{"Acme", "http://10.0.0.2/eSCL"}, caps}),
            R"([{"name":"Acme","baseUrl":"http://10.0.0.2/eSCL"},{"makeModel":"Acme",)"
            R"("flatbed":false,"feeder":true,"duplex":false,"maxWidth":2550,"maxHeight":3508}])");
  EXPECT_EQ(write_scanner_json({"a\"b", "u"}), R"({"name":"a\"b","baseUrl":"u"})");
}

TEST(ScannerJson, ListsEachScannerWithItsTextsMadeValid) {
  struct Case {
    std::vector<Scanner> scanners;
    std::string json;
  } cases[] = {
      {{}, "[]"},
      {{{"Office", "http://10.0.0.2:80/eSCL"}},
       R"([{"name":"Office","baseUrl":"http://10.0.0.2:80/eSCL"}])"},
      {{{"A", "u"}, {"B", "v"}}, R"([{"name":"A","baseUrl":"u"},{"name":"B","baseUrl":"v"}])"},
      {{{"Scan\xff", "u"}}, "[{\"name\":\"Scan\xEF\xBF\xBD\",\"baseUrl\":\"u\"}]"},
      {{{"tab\there\x01", "u"}}, R"([{"name":"tab\there\u0001","baseUrl":"u"}])"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(write_scanners_json(c.scanners), c.json);

  ScannerCaps caps;
  // A lead byte cut short by '(' is replaced by one U+FFFD, and the '(' is kept.
  caps.make_model = "Acme \xC3(";
  EXPECT_EQ(write_probe_reply_json({{"Acme", "u"}, caps}),
            "[{\"name\":\"Acme\",\"baseUrl\":\"u\"},{\"makeModel\":\"Acme \xEF\xBF\xBD(\","
            "\"flatbed\":false,\"feeder\":false,\"duplex\":false,\"maxWidth\":2550,"
            "\"maxHeight\":3508}]");
}
