// tolvi-invoke end to end: the real tool, run as a separate process with its
// home and config folders pointed at a fresh folder, answering a sequence of
// page calls with exact output lines.
#include "base/base64.h"
#include "integration/tool_output.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tolvi::testing;

namespace {

// Wraps s in single quotes for the shell that popen runs, turning each embedded quote into '\''
// (close, escaped quote, reopen), so it's becomes 'it'\''s' and an empty string becomes ''.
std::string quote(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// exit_code stays -1 when popen fails or the tool does not exit normally, for example when a
// signal ends it.
struct ToolRun {
  std::string out;
  int exit_code;
};

// expand reads inbox as it stands, so a test sets inbox, directly or through inbox_holding, before
// it builds expected lines that name $INBOX.
class Invoke : public TempHome {
protected:
  // Runs the tool with `args`; HOME and XDG_CONFIG_HOME point into the test's folder.
  ToolRun invoke(const std::vector<std::string> &args, const std::string &stdin_file = "") {
    // env sets both variables for the tool's process only, so the test's own environment is
    // unchanged; each piece is quoted so a path with spaces or quotes reaches the tool as one
    // argument.
    std::string cmd = "env HOME=" + quote(home.string()) +
                      " XDG_CONFIG_HOME=" + quote(config.string()) + " " + quote(TOLVI_INVOKE);
    for (auto &a : args)
      cmd += " " + quote(a);
    if (!stdin_file.empty())
      cmd += " < " + quote(stdin_file);
    // Standard error is dropped, so out holds only the answer lines the tests compare.
    cmd += " 2>/dev/null";
    ToolRun run{"", -1};
    // If popen fails, run stays {"", -1}.
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
      return run;
    char buf[1 << 16];
    // Reads in 64 KiB chunks until fread returns 0, so all output is taken in before pclose waits
    // for the tool.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      run.out.append(buf, n);
    int status = ::pclose(p);
    // pclose returns a wait status; the exit code is taken from it only when the tool exited
    // normally.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Replaces $HOME and $INBOX in an expected line.
  std::string expand(std::string s) const {
    // Every occurrence of each key is replaced, so "$INBOX/a.jpg" becomes the Scans folder's path
    // followed by /a.jpg.
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"$INBOX", inbox.string()}, {"$HOME", home.string()}})
      for (std::size_t at; (at = s.find(key)) != std::string::npos;)
        s.replace(at, key.size(), value);
    return s;
  }

  // An Inbox "Scans" set in the settings, holding `name` of `size` random
  // bytes (from `seed`); those bytes, or nullopt when it could not be set.
  std::optional<std::string> inbox_holding(const std::string &name, std::size_t size,
                                           unsigned seed) {
    // canonical gives the resolved absolute path, so expected lines built with expand use the same
    // path text that is saved in the settings.
    inbox = stdfs::canonical(root_) / "Scans";
    stdfs::create_directories(inbox);
    std::string data(size, '\0');
    // A fixed seed gives the same bytes on every run; each char keeps only the low 8 bits of a
    // 32-bit draw.
    std::mt19937 gen(seed);
    for (auto &c : data)
      c = static_cast<char>(gen());
    write_file(inbox / name, data);
    // The folder is set through the tool itself; any answer other than {"ok":null} gives nullopt,
    // which the callers' assertions catch.
    if (invoke({"save_settings", expand(R"({"settings":{"inboxFolder":"$INBOX"}})")}).out !=
        "{\"ok\":null}\n")
      return std::nullopt;
    return data;
  }

  // Empty until a test or inbox_holding sets it.
  stdfs::path inbox;
};

} // namespace

// Each step is a separate run of the tool, in order, so later steps depend on the settings and
// files that earlier ones leave: list_inbox fails before save_settings and succeeds after it.
TEST_F(Invoke, AnswersASequenceOfCallsAsTheWindowWould) {
  inbox = stdfs::canonical(root_) / "Scans";
  stdfs::create_directories(inbox);
  // "more" is an unknown key; the later get_settings answers and the saved file show that it is
  // dropped.
  const std::string settings_arg =
      R"({"settings":{"setupDone":true,"scannerName":"Büro \"2\"","scannerUrl":"http://10.0.0.9/eSCL","inboxFolder":"$INBOX","more":1}})";
  auto bytes = root_ / "payload.bin";
  // Four bytes including a NUL and 0xff, sent as a --bytes payload, and as standard input for
  // "--bytes -".
  write_file(bytes, std::string("\x00\xff{}", 4));

  struct Step {
    std::vector<std::string> args;
    std::string line; // expected output, without the final line feed
    // Runs just before the step's invocation; by default it does nothing.
    std::function<void()> before = [] {};
  } steps[] = {
      {{"get_settings"},
       R"({"ok":{"setupDone":false,"scannerName":"","scannerUrl":"","inboxFolder":""}})"},
      {{"Get_settings"}, R"({"error":"Command Get_settings not found"})"},
      {{"scan "}, R"({"error":"Command scan  not found"})"},
      // Framework commands meet the access rules as the local page's calls do.
      {{"plugin:window|close"}, R"({"error":"Command plugin:window|close not allowed by ACL"})"},
      {{"plugin:window"}, R"({"error":"Command plugin:window not allowed by ACL"})"},
      {{"list_inbox"}, R"({"error":"No Inbox folder is set. Run the setup again."})"},
      {{"save_settings", "{}"},
       R"({"error":"invalid args `settings` for command `save_settings`: command save_settings missing required key settings"})"},
      {{"save_settings", R"({"settings":[true,"a","b","c","d"]})"},
       R"({"error":"invalid args `settings` for command `save_settings`: invalid length 5, expected fewer elements in array"})"},
      {{"save_settings", settings_arg}, R"({"ok":null})"},
      // A lone surrogate escape, as JSON.stringify writes one, reads as U+FFFD.
      {{"get_settings", R"({"x":"\ud800"})"},
       R"({"ok":{"setupDone":true,"scannerName":"Büro \"2\"","scannerUrl":"http://10.0.0.9/eSCL","inboxFolder":"$INBOX"}})"},
      {{"get_settings", "[1]"},
       R"({"ok":{"setupDone":true,"scannerName":"Büro \"2\"","scannerUrl":"http://10.0.0.9/eSCL","inboxFolder":"$INBOX"}})"},
      {{"--bytes", bytes.string(), "get_settings"},
       R"({"ok":{"setupDone":true,"scannerName":"Büro \"2\"","scannerUrl":"http://10.0.0.9/eSCL","inboxFolder":"$INBOX"}})"},
      {{"default_inbox_folder"}, R"({"ok":"$HOME/Documents/Tolvi Scans"})"},
      {{"list_inbox"}, R"({"ok":[]})"},
      {{"list_inbox"},
       R"({"ok":[{"name":"b.PDF","path":"$INBOX/b.PDF","size":3,"modified":1000000000},{"name":"a.jpg","path":"$INBOX/a.jpg","size":6,"modified":1600000000}]})",
       [&] {
         // The expected listing puts b.PDF, with the older time, before a.jpg, and leaves out
         // c.pdf and notes.txt.
         write_file(inbox / "a.jpg", "foobar");
         set_mtime(inbox / "a.jpg", 1'600'000'000);
         write_file(inbox / "b.PDF", "foo");
         set_mtime(inbox / "b.PDF", 1'000'000'000);
         write_file(inbox / "c.pdf", "new"); // just written: not yet
         write_file(inbox / "notes.txt", "x");
       }},
      {{"read_inbox_file", R"({"path":"$INBOX/a.jpg"})"}, R"({"ok":"Zm9vYmFy"})"},
      {{"read_inbox_file", R"({"path":"$INBOX/\udc00.pdf"})"},
       R"({"ok":"Zm9v"})",
       [&] { write_file(inbox / "\xef\xbf\xbd.pdf", "foo"); }},
      {{"read_inbox_file", R"({"path":"$INBOX/../payload.bin"})"},
       R"({"error":"That file is not in your Inbox folder."})"},
      {{"read_inbox_file", R"({"path":null})"},
       R"({"error":"invalid args `path` for command `read_inbox_file`: invalid type: null, expected a string"})"},
      {{"--bytes", "-", "read_inbox_file"},
       R"({"error":"invalid args `path` for command `read_inbox_file`: command read_inbox_file expected a value for key path but the IPC call used a bytes payload"})"},
      {{"mark_imported", R"({"path":"$INBOX/a.jpg"})"}, R"({"ok":null})"},
      {{"mark_imported", R"({"path":"$INBOX/a.jpg"})"}, R"({"error":"File not found."})"},
      {{"read_inbox_file", R"({"path":"$INBOX/Imported/a.jpg"})"},
       R"({"error":"That file is not in your Inbox folder."})"},
      {{"open_setup"},
       R"({"error":"this call came from no window, so there is no calling window"})"},
      // Task commands: refused arguments are answered by the task.
      {{"find_scanners", R"({"timeoutMs":-1})"},
       R"({"error":"invalid args `timeoutMs` for command `find_scanners`: invalid value: integer `-1`, expected u64"})"},
      {{"--bytes", bytes.string(), "find_scanners"},
       R"({"error":"invalid args `timeoutMs` for command `find_scanners`: command find_scanners expected a value for key timeoutMs but the IPC call used a bytes payload"})"},
      {{"scan", "{}"},
       R"({"error":"invalid args `options` for command `scan`: command scan missing required key options"})"},
      {{"probe_scanner", R"({"address":5})"},
       R"({"error":"invalid args `address` for command `probe_scanner`: invalid type: integer `5`, expected a string"})"},
      {{"scanner_caps"},
       R"({"error":"invalid args `baseUrl` for command `scanner_caps`: command scanner_caps missing required key baseUrl"})"},
  };
  for (auto &step : steps) {
    std::vector<std::string> args;
    for (auto &a : step.args)
      args.push_back(expand(a));
    // The trace names each step by its command and first argument, so a failure shows which step
    // it was.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    step.before();
    // Only "--bytes -" steps get the payload file on standard input; args[1] is read only after
    // args[0] matches, and every such step has a second argument.
    auto run = invoke(args, args[0] == "--bytes" && args[1] == "-" ? bytes.string() : "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expand(step.line) + "\n");
  }
  // The saved file is indented with two spaces and keeps only the four known keys.
  EXPECT_EQ(read_file(settings_file()),
            expand("{\n  \"setupDone\": true,\n  \"scannerName\": \"Büro \\\"2\\\"\",\n  "
                   "\"scannerUrl\": \"http://10.0.0.9/eSCL\",\n  \"inboxFolder\": \"$INBOX\"\n}"));
  // mark_imported moved a.jpg into Imported, which is why the second mark_imported answered File
  // not found and reading the moved file was refused.
  EXPECT_EQ(read_file(inbox / "Imported" / "a.jpg"), "foobar");
  // default_inbox_folder made the folder as well as naming it.
  EXPECT_TRUE(stdfs::is_directory(home / "Documents" / "Tolvi Scans"));
}

TEST_F(Invoke, BadUsageIsNoPageCall) {
  // Covers no command, unparsable JSON, an extra argument, and --bytes followed only by a command
  // name.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"get_settings", "{"},
                                        {"get_settings", "{}", "x"},
                                        {"--bytes", "get_settings"}}) {
    auto run = invoke(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Invoke, ReadsAFileAsGnuBase64EncodesIt) {
  // Large enough to be read in parallel.
  ASSERT_TRUE(inbox_holding("big.tiff", 9 * 1024 * 1024 + 2, 7));

  auto run = invoke({"read_inbox_file", expand(R"({"path":"$INBOX/big.tiff"})")});
  // base64 -w0 writes one unwrapped line with no final line feed, matching the tool's single-line
  // answer.
  FILE *p = ::popen(("base64 -w0 " + quote((inbox / "big.tiff").string())).c_str(), "r");
  ASSERT_TRUE(p);
  std::string gnu;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    gnu.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  // Lengths are compared first, and == is checked through EXPECT_TRUE, so a mismatch never prints
  // megabytes of text; the 10 is {"ok":" (7 bytes) plus "}\n (3 bytes).
  ASSERT_EQ(run.out.size(), gnu.size() + 10);
  EXPECT_TRUE(run.out == "{\"ok\":\"" + gnu + "\"}\n");
}

namespace {

// The same two variables that invoke sets through env.
std::vector<std::string> tool_env(const stdfs::path &home, const stdfs::path &config) {
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string()};
}

} // namespace

TEST_F(Invoke, AnAnswerThatCannotBeWrittenIsSaidAndFails) {
  // A full device of the test's own (char 1,7, as /dev/full).
  const auto full = root_ / "full";
  // Making a device node usually needs privileges, so the test is skipped where that fails.
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  int out = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  // out becomes the tool's standard output; the test closes its own copy afterwards, leaving the
  // descriptor held only by the tool's side.
  ToolProcess run({TOLVI_INVOKE, "get_settings"}, out, tool_env(home, config));
  ::close(out);
  // Exit code 4 is the tool's answer for an unwritable answer; os error 28 is ENOSPC.
  EXPECT_EQ(run.finish(), 4);
  EXPECT_EQ(
      run.err,
      "tolvi-invoke: the answer could not be written: No space left on device (os error 28)\n");
}

TEST_F(Invoke, AReaderThatHasGoneIsSaidAndFails) {
  // Standard output a pipe whose reader has closed its end: the write fails
  // (EPIPE) rather than the signal ending the tool unheard.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  ::signal(SIGPIPE, SIG_DFL); // as a shell leaves it for the tool
  // The expected exit code 4 and EPIPE message show that the write error is reported even with
  // SIGPIPE at its default.
  ToolProcess run({TOLVI_INVOKE, "get_settings"}, pipe_fds[1], tool_env(home, config));
  ::close(pipe_fds[1]);
  EXPECT_EQ(run.finish(), 4);
  EXPECT_EQ(run.err, "tolvi-invoke: the answer could not be written: Broken pipe (os error 32)\n");
}

TEST_F(Invoke, AFullPipeThatDoesNotWaitIsWaitedFor) {
  // Standard output a pipe opened without waiting, read only after 0.3 s: the
  // 8 MB file's whole text comes through.
  auto data = inbox_holding("big.pdf", 8'000'000, 9);
  ASSERT_TRUE(data);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // With O_NONBLOCK set on the write end, the tool's writes fail with EAGAIN once the pipe fills,
  // which the 300 ms wait before reading makes happen.
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  ToolProcess run({TOLVI_INVOKE, "read_inbox_file", expand(R"({"path":"$INBOX/big.pdf"})")},
                  pipe_fds[1], tool_env(home, config));
  ::close(pipe_fds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string out;
  char buf[1 << 16];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until end of file, once the tool's end is closed, or until 20 s pass; a failed read (n <
  // 0) is skipped and retried.
  for (ssize_t n;
       std::chrono::steady_clock::now() < until && (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;)
    if (n > 0)
      out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_EQ(run.finish(), 0) << run.err;
  // 8,000,000 bytes make 2,666,667 groups of three (the last one short), giving 10,666,668 base64
  // characters plus the 10 bytes of JSON around them.
  EXPECT_EQ(out.size(), 10'666'678u);
  EXPECT_TRUE(out == "{\"ok\":\"" + tolvi::base64_encode(*data) + "\"}\n");
}
