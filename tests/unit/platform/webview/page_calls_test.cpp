/*
 * Tests handle_page_call, which asks an access authority about a page call and then sends it to
 * the program's handler, to a framework family chosen by the family part of its name, or answers
 * with a refusal. It also covers the helpers for splitting command names, building error bodies,
 * making reply values, reading payloads and deciding whether a route's body must be read. The
 * Router fixture runs one call through a fake dialog family and a program handler. It keeps three
 * results apart: the framework's own answer, the answer sent through the call's reply path, and
 * the names the program handler saw.
 */
#include "platform/webview/page_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::literals;

using namespace tolvi;
using namespace tolvi::webview;

namespace {

// kLocal is a local page address with a query; kRemote is off the local origin, so LocalPagesOnly
// refuses it.
constexpr const char *kLocal = "tolvi://localhost/index.html?setup=1";
constexpr const char *kRemote = "https://tolvi.app/app/";

// A family that knows one command and records what reached it.
class FakeFamily : public Plugin {
public:
  explicit FakeFamily(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> commands() const override { return {"known"}; }
  // Every command is recorded before it is checked, so seen shows whatever the router passed on;
  // only "known" is answered, and the false return for any other name lets the router answer "not
  // found".
  bool handle(std::string_view command, PageCall &call) override {
    seen.emplace_back(command);
    if (command != "known")
      return false;
    call.reply.send(Reply::value("family answer"));
    return true;
  }
  std::vector<std::string> seen;

private:
  std::string name_;
};

// In these tests each call ends in exactly one of framework or handler.
struct Outcome {
  std::optional<Reply> framework; // what the framework itself answered
  std::optional<Reply> handler;   // what the handler answered through the reply path
  std::vector<std::string> program_saw;
};

struct Router : ::testing::Test {
  std::shared_ptr<FakeFamily> dialog = std::make_shared<FakeFamily>("dialog");
  std::vector<std::shared_ptr<Plugin>> families{dialog};
  LocalPagesOnly access;

  // With program_knows false the handler returns false as if the name were not its own. out is
  // captured by reference, so the returned Outcome holds only answers sent before handle_page_call
  // returns.
  Outcome call(std::string name, std::string url, bool program_knows = true) {
    Outcome out;
    PageCall c;
    c.name = name;
    c.reply = ReplyPath([&out](Reply r) { out.handler = std::move(r); });
    CommandHandler program = [&](PageCall p) {
      out.program_saw.push_back(p.name);
      if (!program_knows)
        return false;
      p.reply.send(Reply::value(nullptr));
      return true;
    };
    // The authority judges through this site, which carries the call's name and the page URL.
    CallSite site{name, "main", "main", url};
    handle_page_call(
        access, site, std::move(c), [&](Reply r) { out.framework = std::move(r); }, program,
        families);
    return out;
  }
};

} // namespace

TEST_F(Router, LocalProgramCommandReachesTheHandler) {
  // The program's null value is sent as the JSON body "null", and the framework adds no answer of
  // its own.
  auto out = call("get_settings", kLocal);
  EXPECT_THAT(out.program_saw, ::testing::ElementsAre("get_settings"));
  ASSERT_TRUE(out.handler);
  EXPECT_EQ(out.handler->body, "null");
  EXPECT_FALSE(out.framework);
}

TEST_F(Router, NameTheHandlerDoesNotKnowIsNotFoundAsSent) {
  // The name is not trimmed or case-folded: the error repeats it byte for byte, hence the two
  // spaces before "not".
  auto out = call("get_Settings ", kLocal, false);
  ASSERT_TRUE(out.framework);
  EXPECT_FALSE(out.framework->ok);
  EXPECT_EQ(out.framework->body, "Command get_Settings  not found");
  EXPECT_FALSE(out.handler);
}

TEST_F(Router, FrameworkCommandsGoToTheirFamilyWithTheCommandPart) {
  // Only the text between the first and second | reaches the family, "|extra" is dropped, and the
  // family's string answer comes back quoted as JSON.
  auto out = call("plugin:dialog|known|extra", kLocal);
  EXPECT_THAT(dialog->seen, ::testing::ElementsAre("known"));
  ASSERT_TRUE(out.handler);
  EXPECT_EQ(out.handler->body, "\"family answer\"");
  EXPECT_TRUE(out.program_saw.empty());

  struct Case {
    const char *name, *text;
  } cases[] = {
      {"plugin:dialog|nope", "Command nope not found"},
      {"plugin:window|close", "Command close not found"}, // no such family here
      {"plugin:dialog", "Command  not found"},
  };
  // An unknown command, a family absent from the list, and a name with no command part all answer
  // "not found" naming only the command part; that part is empty in the last case, giving two
  // spaces.
  for (auto c : cases) {
    auto o = call(c.name, kLocal);
    ASSERT_TRUE(o.framework) << c.name;
    EXPECT_EQ(o.framework->body, c.text) << c.name;
  }
}

TEST_F(Router, OtherPagesAreRefusedWithTheWholeName) {
  for (const char *url : {kRemote, "tolvi://localhost.evil/index.html", "tolvi://localhostx/",
                          "http://localhost/index.html", "about:blank", ""}) {
    for (const char *name : {"get_settings", "plugin:dialog|known", "xyz"}) {
      auto out = call(name, url);
      ASSERT_TRUE(out.framework) << url << " " << name;
      EXPECT_EQ(out.framework->body, std::string("Command ") + name + " not allowed by ACL");
      EXPECT_TRUE(out.program_saw.empty());
    }
  }
  EXPECT_TRUE(dialog->seen.empty());
}

TEST(SplitCommandName, FamilyAndCommandParts) {
  struct Case {
    std::string_view name;
    bool framework;
    std::string_view family, command;
  };
  // Only a name starting with lower-case "plugin:" is a framework name; the family runs to the
  // first |, the command to the next one; NUL bytes are ordinary characters.
  constexpr Case kCases[] = {
      {"get_settings", false, "", ""},
      {"plugin:window|close", true, "window", "close"},
      {"plugin:window", true, "window", ""},
      {"plugin:a|b|c", true, "a", "b"},
      {"plugin:", true, "", ""},
      {"Plugin:window|close", false, "", ""},
      {"plugin:window|close\0x"sv, true, "window", "close\0x"sv},
      {"plugin:a\0|b"sv, true, "a\0"sv, "b"},
  };
  for (const Case &c : kCases) {
    CommandTarget t = split_command_name(c.name);
    EXPECT_EQ(t.framework, c.framework) << c.name;
    EXPECT_EQ(t.family, c.family) << c.name;
    EXPECT_EQ(t.command, c.command) << c.name;
  }
}

// The name is carried with its length, so bytes after a NUL survive into the program's view and
// into both kinds of error text.
TEST_F(Router, NameWithNulStaysWholeInEveryText) {
  auto out = call("get_settings\0"s, kLocal, false);
  EXPECT_THAT(out.program_saw, ::testing::ElementsAre("get_settings\0"s));
  ASSERT_TRUE(out.framework);
  EXPECT_EQ(out.framework->body, "Command get_settings\0 not found"s);
  out = call("x\0y"s, kRemote);
  ASSERT_TRUE(out.framework);
  EXPECT_EQ(out.framework->body, "Command x\0y not allowed by ACL"s);
  out = call("plugin:dialog|nope\0x"s, kLocal);
  ASSERT_TRUE(out.framework);
  EXPECT_EQ(out.framework->body, "Command nope\0x not found"s);
}

TEST(ErrorBody, EveryCodePointGoesBackAsSent) {
  struct Case {
    std::string text, body;
  } cases[] = {
      {"Command x not found", "\"Command x not found\""},
      {"a\0b\x1f\"\\\n"s, "\"a\\u0000b\\u001f\\\"\\\\\\n\""},
      {"\xc3\xa9 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Lone surrogates in their three-byte form: escaped, so JSON.parse gives them back.
      {"x\xed\xa0\x80y\xed\xbf\xbf", "\"x\\ud800y\\udfff\""},
      // Other ill-formed bytes: U+FFFD.
      {"caf\xe9", "\"caf\xef\xbf\xbd\""},
      {"\xed\xa0", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"", "\"\""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(error_body(c.text), c.body) << c.text;
}

// File names from the system need not be UTF-8 (a folder picked in the open
// dialog, a home folder): the answer carries U+FFFD in their place and never
// throws, which would end the window.
TEST(ReplyValue, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  Reply r;
  // The library's default dump throws on such bytes; Reply::value gives U+FFFD instead, and ok
  // stays true.
  ASSERT_NO_THROW(r = Reply::value(nlohmann::json("/tmp/caf\xe9")));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"/tmp/caf\xef\xbf\xbd\"");
  ASSERT_NO_THROW(r = Reply::value(nlohmann::json::array({"\xff\xfe", "ok"})));
  EXPECT_EQ(r.body, "[\"\xef\xbf\xbd\xef\xbf\xbd\",\"ok\"]");
}

namespace {

// Copies the view's bytes, embedded NULs included, since the length comes from the view rather
// than a terminator.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

} // namespace

// JSON.stringify writes a lone surrogate as a \uXXXX escape: well-formed JSON
// text, read as U+FFFD (what the page's text encoder makes of it).
TEST(ReadPayload, LoneSurrogateEscapesAreReadAsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string_view text;
    std::string value;
  } cases[] = {
      {R"({"x":"\ud800"})", fffd},
      {R"({"x":"\uDFFF"})", fffd},
      {R"({"x":"a\udc00b\ud83d"})", "a" + fffd + "b" + fffd},
      {R"({"x":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"}, // a pair stays a pair
      {R"({"x":"\ud83d\ud83d\ude00"})", fffd + "\xf0\x9f\x98\x80"},
      {R"({"x":"\ude00\ud83d"})", fffd + fffd},
      {R"({"x":"\\ud800"})", "\\ud800"}, // an escaped backslash, then plain text
      {R"({"x":"\\\ud800"})", "\\" + fffd},
      {R"({"x":"\u00e9\"\ud800"})", "\xc3\xa9\"" + fffd},
  };
  for (const Case &c : cases) {
    auto payload = read_payload(bytes_of(c.text), false);
    ASSERT_TRUE(payload) << c.text;
    const auto &value = std::get<nlohmann::json>(*payload);
    EXPECT_EQ(value.at("x").get<std::string>(), c.value) << c.text;
  }
}

TEST(ReadPayload, TextThatIsNoJsonHasNoPayloadAndBytesStayAsSent) {
  for (std::string_view text :
       {"not json{", "", "\\ud800", R"({"x":"\ud8"})", R"({"x":"\u"})", "{\"x\":\"\\"})
    EXPECT_FALSE(read_payload(bytes_of(text), false)) << text;
  // The raw form keeps the invalid text, the escape and the final NUL exactly, even though none of
  // it is JSON.
  auto raw = bytes_of("not json{\\ud800\0"sv);
  auto payload = read_payload(raw, true);
  ASSERT_TRUE(payload);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*payload), raw);
}

// The window layer judges a call from its head and reads the body only when
// the call is not refused; routing a refused decision answers the refusal.
TEST_F(Router, ARefusedDecisionIsAnsweredWithTheRefusalAndRunsNothing) {
  Outcome out;
  PageCall c;
  c.name = "get_settings";
  c.reply = ReplyPath([&out](Reply r) { out.handler = std::move(r); });
  // A default-constructed AccessDecision is taken as refused: the refusal text names the call, and
  // neither handler runs.
  route_page_call(
      AccessDecision{}, std::move(c), [&](Reply r) { out.framework = std::move(r); },
      [&](PageCall p) {
        out.program_saw.push_back(p.name);
        return true;
      },
      families);
  ASSERT_TRUE(out.framework);
  EXPECT_EQ(out.framework->body, "Command get_settings not allowed by ACL");
  EXPECT_TRUE(out.program_saw.empty());
  EXPECT_FALSE(out.handler);
}

// The window layer reads a call's body only when the route that will run
// takes arguments, known from the decision and the families' command lists.
TEST_F(Router, OnlyARouteThatTakesArgumentsHasItsBodyRead) {
  // Quiet lists "known" but says it takes no arguments for any command.
  struct Quiet : FakeFamily {
    Quiet() : FakeFamily("quiet") {}
    bool takes_arguments(std::string_view) const override { return false; }
  };
  std::vector<std::shared_ptr<Plugin>> all{dialog, std::make_shared<Quiet>(),
                                           std::make_shared<FakeFamily>("dialog")};
  // Each program command pairs its name with whether it takes arguments.
  const ProgramCommand program[] = {{"get_settings", false}, {"save_settings", true}};
  auto decision = [](Route route, std::string family = "", std::string command = "") {
    AccessDecision d;
    d.route = route;
    d.family = std::move(family);
    d.command = std::move(command);
    return d;
  };
  // A refused decision never reads the body. A program route needs an exact name match, with case,
  // NUL and empty names all failing. A framework route needs a family found by exact name, a
  // command it lists, and that family's takes_arguments to be true.
  struct Case {
    AccessDecision decision;
    std::string name;
    bool takes;
  } cases[] = {
      {decision(Route::refused), "save_settings", false},
      {decision(Route::refused, "dialog", "known"), "plugin:dialog|known", false},
      {decision(Route::program), "save_settings", true},
      {decision(Route::program), "get_settings", false},
      {decision(Route::program), "no_such_command", false},
      {decision(Route::program), "Save_settings", false},
      {decision(Route::program), std::string("save_settings\0", 14), false},
      {decision(Route::program), "", false},
      {decision(Route::framework, "dialog", "known"), "plugin:dialog|known", true},
      {decision(Route::framework, "dialog", "nope"), "plugin:dialog|nope", false},
      {decision(Route::framework, "dialog", ""), "plugin:dialog", false},
      {decision(Route::framework, "__TOLVI_INTERNAL__", "fetch"), "plugin:__TOLVI_INTERNAL__|fetch",
       false},
      {decision(Route::framework, "quiet", "known"), "plugin:quiet|known", false},
      {decision(Route::framework, "Dialog", "known"), "plugin:Dialog|known", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(route_takes_arguments(c.decision, c.name, program, all), c.takes)
        << int(c.decision.route) << " " << c.name;
}
