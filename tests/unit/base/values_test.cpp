// The small value helpers the commands rely on for exact texts: JSON value
// names, JSON string escaping, UTF-8 repair and base64.
#include "base/base64.h"
#include "base/json_describe.h"
#include "base/json_text.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <random>

using nlohmann::json;
using namespace tolvi;

// Each text is parsed with nlohmann::json and then described. The cases pin the u64 maximum and
// the i64 minimum, and show that floats always print with a decimal point, even for whole values.
// 18446744073709551616 is one past the u64 range, so the parser keeps it as a float, which prints
// as 18446744073709552000.0.
TEST(DescribeJsonValue, NamesEveryKindAsDecodingErrorsDo) {
  struct Case {
    const char *json_text;
    const char *description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"2.5", "floating point `2.5`"},
      {"5.0", "floating point `5.0`"},
      {"1e2", "floating point `100.0`"},
      {"-0.5", "floating point `-0.5`"},
      {"0.1", "floating point `0.1`"},
      {"1e-7", "floating point `0.0000001`"},
      {"123456.789", "floating point `123456.789`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\\c\nd\te\r\u0001\u0000\u007f/é")", R"(string "a\"b\\c\nd\te\r\u{1}\0\u{7f}/é")"},
      {"[1,2]", "sequence"},
      {"[]", "sequence"},
      {"{}", "map"},
      {R"({"a":1})", "map"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(describe_json_value(json::parse(c.json_text)), c.description) << c.json_text;
}

// Each refusal sentence places the value's description, or the bare length, between fixed words
// and the expected text given by the caller.
TEST(DescribeJsonValue, RefusalSentences) {
  EXPECT_EQ(invalid_type_text(json(5), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_value_text(json(-1), "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invalid_length_text(5, "fewer elements in array"),
            "invalid length 5, expected fewer elements in array");
}

// unsigned_from_value accepts only an integer from 0 to max and names the given kind in its
// errors. A negative or too large integer is an invalid value, while any float (even 1e3, which
// the parser reads as 1000.0) and any non-number is an invalid type.
TEST(UnsignedFromValue, AcceptsOnlyIntegersInRange) {
  struct Case {
    const char *json_text;
    std::uint64_t max;
    const char *kind;
    std::optional<std::uint64_t> value;
    const char *error;
  } cases[] = {
      {"0", UINT64_MAX, "u64", 0, ""},
      {"18446744073709551615", UINT64_MAX, "u64", UINT64_MAX, ""},
      {"-1", UINT64_MAX, "u64", {}, "invalid value: integer `-1`, expected u64"},
      {"2.5", UINT64_MAX, "u64", {}, "invalid type: floating point `2.5`, expected u64"},
      {"1e3", UINT64_MAX, "u64", {}, "invalid type: floating point `1000.0`, expected u64"},
      {R"("5")", UINT64_MAX, "u64", {}, R"(invalid type: string "5", expected u64)"},
      {"true", UINT64_MAX, "u64", {}, "invalid type: boolean `true`, expected u64"},
      {"[]", UINT64_MAX, "u64", {}, "invalid type: sequence, expected u64"},
      {"4294967295", UINT32_MAX, "u32", 4294967295u, ""},
      {"4294967296", UINT32_MAX, "u32", {}, "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto &c : cases) {
    auto r = unsigned_from_value(json::parse(c.json_text), c.max, c.kind);
    if (c.value) {
      // The error text is streamed so that an unexpected refusal shows its own wording in the
      // failure.
      ASSERT_TRUE(r) << c.json_text << ": " << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.json_text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A signed integer made in code (not by the parser) reads the same.
  EXPECT_EQ(unsigned_from_value(json(std::int64_t{7}), UINT64_MAX, "u64").value(), 7u);
}

TEST(JsonString, EscapesExactlyTheRequiredCharacters) {
  EXPECT_EQ(json_string("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(json_string("\b\f\n\r\t"), R"("\b\f\n\r\t")");
  // The explicit length keeps the trailing NUL, which construction from a plain char pointer would
  // stop at.
  EXPECT_EQ(json_string(std::string("\x01\x1f\x00", 3)), R"("\u0001\u001f\u0000")");
  EXPECT_EQ(json_string("\x7f é 日本"), "\"\x7f é 日本\"");
}

// Repair puts one U+FFFD in place of each maximal ill-formed subpart. An overlong form, an encoded
// surrogate or a value above U+10FFFF gets one replacement per byte, while a sequence cut short
// gets a single one.
TEST(Utf8, ValidationAndRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {"é日本😀", true, "é日本😀"},
      {"a\xff"
       "b",
       false, "a\uFFFDb"},
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},           // overlong "/"
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
      {"\xe6\x97", false, "\uFFFD"},                 // cut short at the end
      {"\xe6\x97x", false, "\uFFFDx"},
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
  };
  for (const auto &c : cases) {
    // The failure message prints the repaired text, which is always well-formed.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.repaired;
    EXPECT_EQ(utf8_lossy(c.bytes), c.repaired);
  }
}

namespace {
// Character by character, as RFC 4648 section 4 describes it.
std::string reference_base64(std::string_view in) {
  // The RFC 4648 base64 alphabet, indexed by a 6-bit value.
  static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each step packs up to three bytes into a 24-bit value, first byte highest, and leaves missing
  // bytes as zero.
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size())
      v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size())
      v |= static_cast<unsigned char>(in[i + 2]);
    // Four 6-bit groups are taken from the top. Groups that cover only missing bytes become '=',
    // so a final single byte gives two characters plus "==" and two bytes give three plus "=".
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}
} // namespace

TEST(Base64, Rfc4648Vectors) {
  // RFC 4648, section 10.
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
}

TEST(Base64, MatchesTheReferenceForEveryLengthAndByte) {
  // The fixed seed makes the random inputs the same on every run, so a failing length can be
  // reproduced.
  std::mt19937 gen(42);
  // Lengths 0 to 199 hit every remainder modulo 3 many times. ASSERT stops at the first length
  // that differs.
  for (std::size_t n = 0; n < 200; ++n) {
    std::string in(n, '\0');
    for (auto &c : in)
      c = static_cast<char>(gen());
    ASSERT_EQ(base64_encode(in), reference_base64(in)) << n;
  }
  // 100003 is 1 modulo 3, so the long input also ends with "==" padding.
  std::string long_input(100'003, '\0');
  for (auto &c : long_input)
    c = static_cast<char>(gen());
  EXPECT_EQ(base64_encode(long_input), reference_base64(long_input));
  std::string all;
  // Every byte value from 0 to 255 appears once.
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  EXPECT_EQ(base64_encode(all), reference_base64(all));
  // The size is 4 characters for each started group of 3 bytes. 104857600 is 34952533 full groups
  // plus 1 byte, so the size is (34952533 + 1) × 4 = 139810136.
  EXPECT_EQ(base64_encoded_size(104'857'600), 139'810'136u);
}
