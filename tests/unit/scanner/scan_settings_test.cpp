/*
 * Checks scan_settings_xml, which turns ScanOptions into an eSCL ScanSettings XML request. One
 * test pins the whole text for a flatbed baseline. One applies a single change per case to that
 * baseline and reads back one element. One counts lines to see when a Duplex line appears. glass()
 * gives the baseline, and between() pulls an element's text out.
 */
#include "scanner/scan_settings.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;

namespace {
ScanOptions glass() {
  ScanOptions o;
  o.base_url = "http://s/eSCL";
  o.color = "color";
  o.source = "flatbed";
  o.duplex = false;
  o.dpi = 150;
  o.max_width = 2550;
  o.max_height = 3508;
  return o;
}
std::string between(const std::string &doc, const std::string &open, const std::string &close) {
  auto a = doc.find(open);
  if (a == std::string::npos)
    return "<none>";
  a += open.size();
  return doc.substr(a, doc.find(close, a) - a);
}
} // namespace

TEST(ScanSettingsXml, WritesTheGlassScanOfTheSetupPageByteForByte) {
  EXPECT_EQ(scan_settings_xml(glass()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<scan:ScanSettings xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\" "
            "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">\n"
            "<pwg:Version>2.0</pwg:Version>\n"
            "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
            "</pwg:ContentRegionUnits><pwg:XOffset>0</pwg:XOffset><pwg:YOffset>0</pwg:YOffset>"
            "<pwg:Width>2550</pwg:Width><pwg:Height>3508</pwg:Height></pwg:ScanRegion>"
            "</pwg:ScanRegions>\n"
            "<scan:ColorMode>RGB24</scan:ColorMode>\n"
            "<scan:XResolution>150</scan:XResolution><scan:YResolution>150</scan:YResolution>\n"
            "<scan:InputSource>Platen</scan:InputSource>\n"
            "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>\n"
            "</scan:ScanSettings>");
}

// The cases show the rules. Colour and source are matched case-sensitively, so only lowercase
// "gray", "bw" and "feeder" change the output; anything else, the empty string included, gives
// RGB24 or Platen. Width is capped at 5100 and height at 7000, with 0 and 1 kept. An unset width
// or height gives 2550 or 3508. Resolutions 75, 0, 1200 and the largest unsigned value become 300,
// while 100, 150 and 600 pass.
TEST(ScanSettingsXml, MapsEachOptionByItsRule) {
  struct Case {
    void (*change)(ScanOptions &);
    const char *open, *close, *want;
  } cases[] = {
      {[](ScanOptions &o) { o.color = "Gray"; }, "<scan:ColorMode>", "<", "RGB24"},
      {[](ScanOptions &o) { o.color = "gray"; }, "<scan:ColorMode>", "<", "Grayscale8"},
      {[](ScanOptions &o) { o.color = "bw"; }, "<scan:ColorMode>", "<", "BlackAndWhite1"},
      {[](ScanOptions &o) { o.color = ""; }, "<scan:ColorMode>", "<", "RGB24"},
      {[](ScanOptions &o) { o.source = "Feeder"; }, "<scan:InputSource>", "<", "Platen"},
      {[](ScanOptions &o) { o.source = "feeder"; }, "<scan:InputSource>", "<", "Feeder"},
      {[](ScanOptions &o) { o.max_width.reset(); }, "<pwg:Width>", "<", "2550"},
      {[](ScanOptions &o) { o.max_width = 5100; }, "<pwg:Width>", "<", "5100"},
      {[](ScanOptions &o) { o.max_width = 5101; }, "<pwg:Width>", "<", "5100"},
      {[](ScanOptions &o) { o.max_width = 4294967295u; }, "<pwg:Width>", "<", "5100"},
      {[](ScanOptions &o) { o.max_width = 0; }, "<pwg:Width>", "<", "0"},
      {[](ScanOptions &o) { o.max_height.reset(); }, "<pwg:Height>", "<", "3508"},
      {[](ScanOptions &o) { o.max_height = 7001; }, "<pwg:Height>", "<", "7000"},
      {[](ScanOptions &o) { o.max_height = 1; }, "<pwg:Height>", "<", "1"},
      {[](ScanOptions &o) { o.dpi = 75; }, "<scan:XResolution>", "<", "300"},
      {[](ScanOptions &o) { o.dpi = 0; }, "<scan:YResolution>", "<", "300"},
      {[](ScanOptions &o) { o.dpi = 1200; }, "<scan:XResolution>", "<", "300"},
      {[](ScanOptions &o) { o.dpi = 4294967295u; }, "<scan:XResolution>", "<", "300"},
      {[](ScanOptions &o) { o.dpi = 600; }, "<scan:YResolution>", "<", "600"},
      {[](ScanOptions &o) { o.dpi = 100; }, "<scan:XResolution>", "<", "100"},
  };
  for (const auto &c : cases) {
    ScanOptions o = glass();
    c.change(o);
    EXPECT_EQ(between(scan_settings_xml(o), c.open, c.close), c.want) << c.open << c.want;
  }
}

TEST(ScanSettingsXml, WritesTheDuplexLineOnlyForTheFeeder) {
  auto lines = [](const ScanOptions &o) {
    std::string doc = scan_settings_xml(o);
    std::vector<std::string> out;
    // Every piece is pushed, including the one after the last newline; the output has no trailing
    // newline, so nine lines give nine entries.
    for (std::size_t at = 0;;) {
      auto nl = doc.find('\n', at);
      out.push_back(doc.substr(at, nl - at));
      if (nl == std::string::npos)
        return out;
      at = nl + 1;
    }
  };
  ScanOptions o = glass();
  o.duplex = true;
  EXPECT_EQ(lines(o).size(), 9u); // the glass has no duplex
  o.source = "feeder";
  auto ten = lines(o);
  // Ten lines: the Duplex line sits right after InputSource at index 7, and the closing tag stays
  // last at index 9.
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[6], "<scan:InputSource>Feeder</scan:InputSource>");
  EXPECT_EQ(ten[7], "<scan:Duplex>true</scan:Duplex>");
  EXPECT_EQ(ten[9], "</scan:ScanSettings>");
  // Duplex false drops the line again, so the line needs both duplex and the feeder.
  o.duplex = false;
  EXPECT_EQ(lines(o).size(), 9u);
}
