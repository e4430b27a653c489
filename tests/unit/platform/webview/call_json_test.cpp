// read_call_json against nlohmann::json::parse, whose reading it stands in
// for: the same texts are accepted, and read as the same values, but for a
// NUL after the value.
#include "platform/webview/call_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::literals;

namespace tolvi::webview {
namespace {

void expect_as_library(const std::string &text) {
  auto ours = read_call_json(text);
  auto theirs = nlohmann::json::parse(text, nullptr, false);
  ASSERT_EQ(ours.has_value(), !theirs.is_discarded()) << text;
  if (ours) {
    EXPECT_EQ(*ours, theirs) << text;
    // Equal values of other kinds (1 and 1.0) compare equal: the kinds too.
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;
  }
}

TEST(CallJson, ReadsAsTheLibraryDoes) {
  const std::string cases[] = {
      // Values, white space, what may follow.
      "", " ", "{}", " [ ] ", "\t\r\n{\"a\" :\n1 }\r\n", "null", "true", "false", "nul", "truex",
      "{} {}", "{},", "[1,]", "[,1]", "{\"a\":1,}", "{,}", "{\"a\"}", "{\"a\":}", "{1:2}", "[1 2]",
      "[[[]]]", "[{\"a\":[{}]},[]]", "[", "{", "]", "{\"a\":1", "\"a\"", "'a'", "\xef\xbb\xbf{}",
      "\xef\xbb{}", " \xef\xbb\xbf{}", "\0"s, "\0{}"s, "[\0]"s, "\"a\0\""s,
      // An equal key later replaces the earlier one.
      "{\"a\":1,\"a\":{\"b\":2}}", "{\"a\":[1],\"b\":2,\"a\":3}",
      // Numbers.
      "0", "-0", "01", "-01", "1.", ".5", "1.5", "-1.5e-3", "1E+2", "1e", "1e+", "+1", "-", "--1",
      "1.5.5", "9223372036854775807", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e400", "1e-400",
      "0.1000000000000000055511151231257827", "[1,-2,3.25,4e2]", "Infinity", "NaN", "0x10",
      // Strings: escapes, pairs, control characters, UTF-8.
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")",
      R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\u12")", R"("\u12g4")",
      R"("\x")", R"("\)", "\"a\nb\"", "\"a\tb\"", "\"\x1f\"", "\"\x7f\"", "\"a", "\"\xc3\xa9\"",
      "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xc3\"", "\"\xe0\x9f\xbf\"", "\"\xe0\xa0\x80\"",
      "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"", "\"\xe2\x82\"", "\"\xe2\x82\xac\xac\"",
      "{\"\xc3\xa9\":\"\\u00e9\"}", "{\"a\\u0000b\":1}"};
  for (const auto &text : cases)
    expect_as_library(text);
}

// Where the library stops at a NUL and takes what came before it, a NUL
// after the value is trailing garbage like any other: nothing the page sent
// is passed over unread.
TEST(CallJson, ANulAfterTheValueIsTrailingGarbage) {
  const std::string cases[] = {
      "{}\0"s,        "[1]\0"s,    "1\0"s,     "\"a\"\0"s, "{\"a\":1}\0{\"b\":"s,
      "{}\0garbage"s, "{} \0 \n"s, "null\0\0"s};
  for (const auto &text : cases) {
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
    EXPECT_FALSE(read_call_json(text)) << text;
  }
}

TEST(CallJson, DeepNestingNeedsNoCallStack) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto value = read_call_json(text);
  ASSERT_TRUE(value);
  EXPECT_FALSE(read_call_json(std::string(kDepth, '[')));
  EXPECT_FALSE(read_call_json(std::string(kDepth, '{')));
}

TEST(CallJson, LongStringsAreReadWhole) {
  std::string plain(64 << 20, 'a');
  auto value = read_call_json("{\"a\":\"" + plain + "\\n\xc3\xa9\"}");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"].get<std::string>(), plain + "\n\xc3\xa9");
}

// Random texts made of JSON's pieces, good and bad, alone, in an array, in a
// string and as a member's value, read by both.
TEST(CallJson, RandomTextsReadAsTheLibraryReadsThem) {
  static const std::string pieces[] = {"{",
                                       "}",
                                       "[",
                                       "]",
                                       ",",
                                       ":",
                                       " ",
                                       "\n",
                                       "\"",
                                       "\"a\"",
                                       "\"k\":",
                                       "\\",
                                       "\\n",
                                       "\\u",
                                       "\\ud83d",
                                       "\\ude00",
                                       "00e9",
                                       "0",
                                       "1",
                                       "-",
                                       ".",
                                       "e",
                                       "+",
                                       "12.5e-1",
                                       "true",
                                       "null",
                                       "fa",
                                       "\xc3\xa9",
                                       "\xc3",
                                       "\xed\xa0\x80",
                                       "\xf0\x9f\x98\x80",
                                       "\x01",
                                       "a"};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(1, 12);
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n)
      text += pieces[piece(random)];
    for (const auto &framed : {text, "[" + text + "]", "\"" + text + "\"", "{\"k\":" + text + "}"})
      expect_as_library(framed);
    if (HasFailure())
      return;
  }
}

} // namespace
} // namespace tolvi::webview
