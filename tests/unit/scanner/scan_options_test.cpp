/*
 * Checks scan_options_from_value, which reads scan options from a JSON value. The value may be an
 * object keyed by field name or a seven-element array in field order. Failures are reported with
 * exact message texts. The helpers derive variants of one complete object, so each case changes or
 * drops a single key.
 */
#include "scanner/scan_options.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;
using nlohmann::json;

namespace {
// Gives the error text, or an empty string when the value decodes.
std::string error_of(const json &value) {
  auto r = scan_options_from_value(value);
  return r ? "" : r.error();
}
// Holds every required key; maxWidth and maxHeight are left out, so both are optional.
json full() {
  return json::parse(R"({"baseUrl":"http://s/eSCL","color":"color","source":"feeder",)"
                     R"("duplex":true,"dpi":150})");
}
// Sets or replaces one key of the full object.
json with(const char *key, json v) {
  json o = full();
  o[key] = std::move(v);
  return o;
}
json without(const char *key) {
  json o = full();
  o.erase(key);
  return o;
}
} // namespace

// maxWidth and maxHeight take a number or null, and null means none just as absence does. Both 0
// and UINT32_MAX are in range. Unknown keys are ignored, and an empty color string is accepted.
TEST(ScanOptions, DecodesTheObjectForm) {
  auto o = scan_options_from_value(with("maxWidth", 5100));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->base_url, "http://s/eSCL");
  EXPECT_EQ(o->color, "color");
  EXPECT_EQ(o->source, "feeder");
  EXPECT_TRUE(o->duplex);
  EXPECT_EQ(o->dpi, 150u);
  EXPECT_EQ(o->max_width, 5100u);
  EXPECT_EQ(o->max_height, std::nullopt);

  EXPECT_EQ(scan_options_from_value(with("maxWidth", nullptr))->max_width, std::nullopt);
  EXPECT_EQ(scan_options_from_value(with("maxHeight", 0))->max_height, 0u);
  EXPECT_EQ(scan_options_from_value(with("dpi", 4294967295u))->dpi, 4294967295u);
  EXPECT_EQ(scan_options_from_value(with("extra", json::parse("[{}]")))->dpi, 150u);
  EXPECT_EQ(scan_options_from_value(with("color", ""))->color, "");
}

// Numbers must be integers within u32, and floats are refused even when whole; 1e3 is reported as
// 1000.0. Wrong kinds among the present keys are reported before missing keys, the first key in
// byte order first, so baseUrl's 2 is named over source's 1. Key names are case-sensitive, so
// BaseUrl leaves baseUrl missing. Values that are neither object nor array are refused as not a
// struct ScanOptions.
TEST(ScanOptions, RefusesWithTheReadersTexts) {
  struct Case {
    json value;
    std::string error;
  } cases[] = {
      {with("dpi", 4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {with("dpi", -1), "invalid value: integer `-1`, expected u32"},
      {with("dpi", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {with("dpi", json::parse("150.0")), "invalid type: floating point `150.0`, expected u32"},
      {with("dpi", json::parse("1e3")), "invalid type: floating point `1000.0`, expected u32"},
      {with("dpi", "150"), "invalid type: string \"150\", expected u32"},
      {with("maxWidth", true), "invalid type: boolean `true`, expected u32"},
      {with("maxHeight", -5), "invalid value: integer `-5`, expected u32"},
      {with("duplex", nullptr), "invalid type: null, expected a boolean"},
      {with("duplex", "true"), "invalid type: string \"true\", expected a boolean"},
      {with("baseUrl", json::array()), "invalid type: sequence, expected a string"},
      {with("source", json::object()), "invalid type: map, expected a string"},
      {json::object(), "missing field `baseUrl`"},
      {without("dpi"), "missing field `dpi`"},
      {without("duplex"), "missing field `duplex`"},
      // Wrong kinds come before missing keys, the first key in byte order first.
      {json::parse(R"({"color":5})"), "invalid type: integer `5`, expected a string"},
      {json::parse(R"({"source":1,"baseUrl":2})"), "invalid type: integer `2`, expected a string"},
      {json::parse(R"({"dpi":"x","duplex":"y"})"), "invalid type: string \"x\", expected u32"},
      {json::parse(R"({"BaseUrl":"x","color":"c","source":"s","duplex":false,"dpi":1})"),
       "missing field `baseUrl`"},
      {"text", "invalid type: string \"text\", expected struct ScanOptions"},
      {5, "invalid type: integer `5`, expected struct ScanOptions"},
      {false, "invalid type: boolean `false`, expected struct ScanOptions"},
      {nullptr, "invalid type: null, expected struct ScanOptions"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(error_of(c.value), c.error) << c.value.dump();
}

// Array elements follow the order baseUrl, color, source, duplex, dpi, maxWidth, maxHeight, and
// all seven must be present even when the last two are null.
TEST(ScanOptions, DecodesTheArrayForm) {
  auto seven = json::parse(R"(["http://s","gray","flatbed",false,300,null,null])");
  auto o = scan_options_from_value(seven);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->color, "gray");
  EXPECT_EQ(o->max_width, std::nullopt);
  EXPECT_EQ(scan_options_from_value(json::parse(R"(["u","c","s",true,1,2,3])"))->max_height, 3u);

  // Elements are read in order and the first bad one is reported. A wrong type in the third place
  // therefore beats the short length, and a bad sixth element beats the extra eighth one. A length
  // error appears only when every element read so far was valid.
  struct Case {
    std::string array, error;
  } cases[] = {
      {R"(["http://s","gray","flatbed",false,300,null])",
       "invalid length 6, expected struct ScanOptions with 7 elements"},
      {R"([])", "invalid length 0, expected struct ScanOptions with 7 elements"},
      {R"(["http://s","gray","flatbed",false,300,null,null,1])",
       "invalid length 8, expected fewer elements in array"},
      {R"(["http://s","gray",3])", "invalid type: integer `3`, expected a string"},
      {R"(["http://s","gray","flatbed",false,300,"w",null,1])",
       "invalid type: string \"w\", expected u32"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(error_of(json::parse(c.array)), c.error) << c.array;
}
