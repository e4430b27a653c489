// The command table: exact name matching, argument refusals with their exact
// texts, immediate answers before return, task answers from the runtime, and
// one answer on every path.
#include "shell/commands.h"

#include "shell/command_args.h"
#include "shell/settings.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

using nlohmann::json;
using namespace tolvi;
using namespace tolvi::shell;
using namespace tolvi::testing;

namespace {

// Stands in for the page's window. It records every URL it is sent to and reports itself as the
// only web view unless built with false, which open_setup refuses.
class FakeWindow : public webview::CallingWindow {
public:
  explicit FakeWindow(bool only = true) : only_(only) {}
  std::string window_label() const override { return "main"; }
  std::string webview_label() const override { return "main"; }
  bool is_only_webview() const override { return only_; }
  void navigate(const std::string &url) override { urls.push_back(url); }
  std::vector<std::string> urls;

private:
  bool only_;
};

// Dispatches one call and returns its answer (waiting for a task).
struct Outcome {
  bool handled;
  std::optional<webview::Reply> reply;
  int answers;
};
// Builds a call with CaughtCall and dispatches it. Only when the table handled the call does it
// wait for the reply; an unhandled call leaves reply empty. The answer count is read after the
// wait.
Outcome dispatch(std::string name, webview::Payload payload = json::object(),
                 std::shared_ptr<webview::CallingWindow> window = nullptr) {
  CaughtCall probe;
  bool handled = dispatch_command(probe.make(std::move(name), std::move(payload), window));
  std::optional<webview::Reply> reply;
  if (handled)
    reply = probe.wait();
  return {handled, reply, probe.state->answers.load()};
}

// A refusal must be handled, answered exactly once, not ok, and carry `text` exactly.
void expect_error(const Outcome &o, const std::string &text) {
  ASSERT_TRUE(o.handled);
  ASSERT_TRUE(o.reply);
  EXPECT_FALSE(o.reply->ok) << o.reply->body;
  EXPECT_EQ(o.reply->body, text);
  EXPECT_EQ(o.answers, 1);
}

} // namespace

using Dispatch = TempHome;

// Matching is exact. A different case, a leading or trailing space or newline, a prefix, a longer
// name, a plugin-style name and the empty name all stay unhandled and get no answer.
TEST_F(Dispatch, UnknownNamesAreReleasedUnanswered) {
  for (const char *name :
       {"Get_settings", "get_settings ", " get_settings", "scan ", "Scan", "scanx", "sca", "",
        "GET_SETTINGS", "plugin:dialog|open", "list_inbox\n"}) {
    CaughtCall probe;
    EXPECT_FALSE(dispatch_command(probe.make(name))) << name;
    EXPECT_EQ(probe.state->answers.load(), 0) << name;
  }
  // The name is compared whole, embedded NUL included.
  CaughtCall probe;
  // The explicit length 5 keeps the NUL at which a plain C string would end.
  EXPECT_FALSE(dispatch_command(probe.make(std::string("scan\0", 5))));
}

// These commands answer inside dispatch_command: the count is already 1 when it returns, and the
// recorded thread is the test's own. The FakeWindow gives open_setup a calling window.
TEST_F(Dispatch, ImmediateCommandsAnswerBeforeReturningOnTheCallingThread) {
  for (const char *name : {"get_settings", "save_settings", "default_inbox_folder", "list_inbox",
                           "read_inbox_file", "mark_imported", "open_setup"}) {
    CaughtCall probe;
    ASSERT_TRUE(dispatch_command(probe.make(name, json::object(), std::make_shared<FakeWindow>())));
    EXPECT_EQ(probe.state->answers.load(), 1) << name;
    EXPECT_EQ(probe.state->thread.load(), std::this_thread::get_id()) << name;
  }
}

TEST_F(Dispatch, TaskCommandsAnswerOnceFromTheRuntime) {
  // Only refused arguments here: a task that got its argument would reach
  // the network.
  for (const char *name : {"probe_scanner", "scanner_caps", "scan", "find_scanners"}) {
    CaughtCall probe;
    // Two raw bytes: none of these commands accepts a bytes payload, as the refusal cases below
    // show.
    ASSERT_TRUE(dispatch_command(probe.make(name, std::vector<std::uint8_t>{1, 2})));
    auto reply = probe.wait();
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok);
    // The reply came from a runtime thread, not from inside dispatch_command.
    EXPECT_NE(probe.state->thread.load(), std::this_thread::get_id()) << name;
    // A pause before counting, so that a late second answer would be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(probe.state->answers.load(), 1) << name;
  }
}

// Each refusal reads "invalid args `key` for command `name`: " followed by the reason. Keys are
// matched case-sensitively ("Path", "baseurl"). A non-object payload such as an array counts as
// missing the key, and a bytes payload gets its own reason. timeoutMs must be a non-negative
// integer.
TEST_F(Dispatch, PageArgumentRefusals) {
  struct Case {
    const char *command;
    webview::Payload payload;
    const char *text;
  } cases[] = {
      {"read_inbox_file", json::object(),
       "invalid args `path` for command `read_inbox_file`: command read_inbox_file missing "
       "required key path"},
      {"read_inbox_file", json{{"Path", "/x"}},
       "invalid args `path` for command `read_inbox_file`: command read_inbox_file missing "
       "required key path"},
      {"read_inbox_file", json::array({"/x"}),
       "invalid args `path` for command `read_inbox_file`: command read_inbox_file missing "
       "required key path"},
      {"read_inbox_file", json{{"path", nullptr}},
       "invalid args `path` for command `read_inbox_file`: invalid type: null, expected a string"},
      {"mark_imported", json{{"path", 5}},
       "invalid args `path` for command `mark_imported`: invalid type: integer `5`, expected a "
       "string"},
      {"mark_imported", std::vector<std::uint8_t>{},
       "invalid args `path` for command `mark_imported`: command mark_imported expected a value "
       "for key path but the IPC call used a bytes payload"},
      {"save_settings", json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {"save_settings", json{{"settings", {{"setupDone", 1}, {"inboxFolder", 5}}}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `5`, "
       "expected a string"},
      {"find_scanners", json{{"timeoutMs", 2.5}},
       "invalid args `timeoutMs` for command `find_scanners`: invalid type: floating point "
       "`2.5`, expected u64"},
      {"find_scanners", json{{"timeoutMs", -1}},
       "invalid args `timeoutMs` for command `find_scanners`: invalid value: integer `-1`, "
       "expected u64"},
      {"find_scanners", json{{"timeoutMs", "5"}},
       "invalid args `timeoutMs` for command `find_scanners`: invalid type: string \"5\", "
       "expected u64"},
      {"find_scanners", std::vector<std::uint8_t>{1},
       "invalid args `timeoutMs` for command `find_scanners`: command find_scanners expected a "
       "value for key timeoutMs but the IPC call used a bytes payload"},
      {"probe_scanner", json::object(),
       "invalid args `address` for command `probe_scanner`: command probe_scanner missing "
       "required key address"},
      {"probe_scanner", json{{"address", true}},
       "invalid args `address` for command `probe_scanner`: invalid type: boolean `true`, "
       "expected a string"},
      {"scanner_caps", json{{"baseurl", "http://x/eSCL"}},
       "invalid args `baseUrl` for command `scanner_caps`: command scanner_caps missing required "
       "key baseUrl"},
      {"scan", json::object(),
       "invalid args `options` for command `scan`: command scan missing required key options"},
      {"scan", std::vector<std::uint8_t>{},
       "invalid args `options` for command `scan`: command scan expected a value for key "
       "options but the IPC call used a bytes payload"},
  };
  for (auto &c : cases) {
    // Names the expected text in any failure that expect_error reports for this case.
    SCOPED_TRACE(c.text);
    expect_error(dispatch(c.command, c.payload), c.text);
  }
  // The refused save touched nothing.
  EXPECT_FALSE(stdfs::exists(settings_file()));
}

// Commands that read no arguments must answer the same for an empty object, a stray key, a bare
// number and a bytes payload.
TEST_F(Dispatch, CommandsWithoutPageArgumentsIgnoreWhateverIsSent) {
  write_file(home / "x", "");
  for (webview::Payload p :
       {webview::Payload(json::object()), webview::Payload(json{{"path", 5}}),
        webview::Payload(json(7)), webview::Payload(std::vector<std::uint8_t>{0xff, 0})}) {
    auto got = dispatch("get_settings", p);
    ASSERT_TRUE(got.reply);
    // With no settings file, get_settings returns the default record as compact JSON.
    EXPECT_EQ(got.reply->body,
              R"({"setupDone":false,"scannerName":"","scannerUrl":"","inboxFolder":""})");
    auto folder = dispatch("default_inbox_folder", p);
    ASSERT_TRUE(folder.reply && folder.reply->ok);
    // The default folder is "Tolvi Scans" under the Documents folder of the test home, returned as
    // a JSON string.
    EXPECT_EQ(folder.reply->body, json((home / "Documents/Tolvi Scans").string()).dump());
    // list_inbox still refuses, because no Inbox folder is set in this home.
    expect_error(dispatch("list_inbox", p), "No Inbox folder is set. Run the setup again.");
  }
}

// The window asks the engine for a program call's body only for a command
// that says it reads arguments: one that says not must answer the same
// whatever it is sent, one that says so must refuse arguments it cannot use
// (all refused here: a scanner task that got its argument would reach the
// network).
TEST_F(Dispatch, TheCommandListSaysWhichCommandsReadTheirArguments) {
  auto commands = program_commands();
  // Eleven commands, each with a flag saying whether it reads arguments.
  EXPECT_EQ(commands.size(), 11u);
  // Every argument key any command reads, each with a value of a type it refuses. Commands that
  // take arguments therefore answer with a refusal and reach no network.
  webview::Payload made_up(json{{"settings", 5},
                                {"path", 5},
                                {"timeoutMs", "x"},
                                {"address", 5},
                                {"baseUrl", 5},
                                {"options", 5}});
  for (auto [name, takes] : commands) {
    std::string n(name);
    auto window = std::make_shared<FakeWindow>();
    // Each command first gets an empty object, so that its plain answer can be compared with its
    // answer to made_up.
    auto empty = dispatch(n, json::object(), window);
    ASSERT_TRUE(empty.handled) << n;
    auto given = dispatch(n, made_up, window);
    // A command that ignores arguments must have answered both calls for the comparison below.
    ASSERT_TRUE(given.reply && (takes || empty.reply)) << n;
    if (takes) {
      EXPECT_FALSE(given.reply->ok) << n;
      EXPECT_TRUE(given.reply->body.starts_with("invalid args `"))
          << n << ": " << given.reply->body;
    } else {
      EXPECT_EQ(given.reply->ok, empty.reply->ok) << n;
      EXPECT_EQ(given.reply->body, empty.reply->body) << n;
    }
  }
  // Exactly four commands read no arguments, listed in table order.
  std::vector<std::string_view> without;
  for (auto c : commands)
    if (!c.takes_arguments)
      without.push_back(c.name);
  EXPECT_EQ(without, (std::vector<std::string_view>{"get_settings", "default_inbox_folder",
                                                    "list_inbox", "open_setup"}));
}

TEST_F(Dispatch, SaveThenGetSettings) {
  // A non-ASCII letter and quotes test escaping, and "extra" is not a settings field.
  auto saved = dispatch("save_settings", json{{"settings",
                                               {{"setupDone", true},
                                                {"scannerName", "Büro \"A\""},
                                                {"scannerUrl", "http://h/eSCL"},
                                                {"inboxFolder", "/tmp"},
                                                {"extra", {1, 2}}}}});
  ASSERT_TRUE(saved.reply && saved.reply->ok);
  EXPECT_EQ(saved.reply->body, "null");
  // The file holds only the four known fields, in a fixed order with two-space indentation;
  // "extra" is dropped and the quotes are escaped.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"setupDone\": true,\n  \"scannerName\": \"Büro "
                                        "\\\"A\\\"\",\n  \"scannerUrl\": \"http://h/eSCL\",\n  "
                                        "\"inboxFolder\": \"/tmp\"\n}");
  auto got = dispatch("get_settings");
  // get_settings answers the same record as compact JSON.
  EXPECT_EQ(got.reply->body, R"({"setupDone":true,"scannerName":"Büro \"A\"",)"
                             R"("scannerUrl":"http://h/eSCL","inboxFolder":"/tmp"})");
  // The empty array writes the default record.
  ASSERT_TRUE(dispatch("save_settings", json{{"settings", json::array()}}).reply->ok);
  EXPECT_EQ(load_settings(fs::AppHandle()), Settings{});
}

TEST_F(Dispatch, OpenSetupNavigatesTheCallingWindow) {
  auto window = std::make_shared<FakeWindow>();
  for (int i = 0; i < 2; ++i) {
    // The bytes payload is ignored; both calls succeed with body null.
    auto got = dispatch("open_setup", std::vector<std::uint8_t>{1}, window);
    ASSERT_TRUE(got.reply && got.reply->ok);
    EXPECT_EQ(got.reply->body, "null");
  }
  // Each call navigates once, to the same setup URL.
  EXPECT_EQ(window->urls, (std::vector<std::string>(2, "tolvi://localhost/index.html?setup=1")));

  auto second_view = std::make_shared<FakeWindow>(false);
  // A window that is not the only web view is refused and is not navigated.
  auto refused = dispatch("open_setup", json::object(), second_view);
  ASSERT_TRUE(refused.reply);
  EXPECT_FALSE(refused.reply->ok);
  EXPECT_TRUE(second_view->urls.empty());

  // With no window at all, the refusal names the missing calling window.
  auto none = dispatch("open_setup");
  ASSERT_TRUE(none.reply);
  EXPECT_FALSE(none.reply->ok);
  EXPECT_NE(none.reply->body.find("no calling window"), std::string::npos);
}

// An exception thrown after the task's first suspension becomes a failed reply whose body is the
// exception message, sent once.
TEST(CommandTask, AnExceptionInTheTaskIsTheAnswer) {
  CaughtCall probe;
  spawn_command_task(probe.make("scan"), [](webview::PageCall &) -> rt::Task<webview::Reply> {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("scanner went away");
  });
  auto reply = probe.wait();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->body, "scanner went away");
  EXPECT_EQ(probe.state->answers.load(), 1);
}

// A reply the task returns is passed on with its ok flag and body unchanged.
TEST(CommandTask, TheTasksReplyIsTheAnswerAsItIs) {
  CaughtCall probe;
  spawn_command_task(probe.make("find_scanners"),
                     [](webview::PageCall &) -> rt::Task<webview::Reply> {
                       co_return webview::Reply::json_text(R"([{"name":"Scan","baseUrl":"u"}])");
                     });
  auto reply = probe.wait();
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body, R"([{"name":"Scan","baseUrl":"u"}])");
  EXPECT_EQ(probe.state->answers.load(), 1);
}

TEST(CommandArgs, OptionalUnsignedIntegerAbsentOrValue) {
  CaughtCall probe;
  // Builds a find_scanners call around the payload and reads timeoutMs as an optional unsigned
  // integer; .value() unwraps the success and leaves the optional.
  auto arg = [&](webview::Payload p) {
    return command_optional_uint_arg("find_scanners", "timeoutMs", probe.make("find_scanners", p));
  };
  EXPECT_EQ(arg(json::object()).value(), std::nullopt);
  EXPECT_EQ(arg(json{{"timeoutMs", nullptr}}).value(), std::nullopt);
  EXPECT_EQ(arg(json(5)).value(), std::nullopt); // not an object: no keys
  EXPECT_EQ(arg(json{{"timeoutMs", 0}}).value(), 0u);
  // The largest 64-bit value is kept whole.
  EXPECT_EQ(arg(json{{"timeoutMs", 18446744073709551615ull}}).value(), 18446744073709551615ull);
  // The key is matched case-sensitively, so "TimeoutMs" counts as absent.
  EXPECT_EQ(arg(json{{"TimeoutMs", 5}}).value(), std::nullopt);
}
