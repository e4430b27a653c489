// tolvi-urlpattern as a separate process: exact output lines and exit codes.
#include "integration/tool_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

// Outcome of one run. `exit_code` stays -1 when a pipe or the spawn fails, or when the child did
// not exit normally, as after the kill on timeout.
struct ToolRun {
  std::string out;
  std::string err;
  int exit_code = -1;
  bool timed_out = false;
};

// Runs the tool with `args` as its argument vector (no shell in between); a
// run that has not ended after 10 s is killed and marked as timed out.
ToolRun run_tool(const std::vector<std::string> &args) {
  ToolRun run;
  // In each pair, index 0 is the read end the test keeps and index 1 is the write end handed to
  // the child.
  int out[2], err[2];
  // If a pipe cannot be made, the run is returned untouched: exit code -1 and not marked as timed
  // out.
  if (::pipe(out) != 0 || ::pipe(err) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error become the write ends. The read ends are closed in the
  // child, so it holds no copy of them.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // argv[0] is the tool's path, followed by `args` unchanged. `argv_strings` owns the characters
  // `argv` points into, so it must live until the spawn returns.
  std::vector<std::string> argv_strings{TOLVI_URLPATTERN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_strings)
    argv.push_back(a.data());
  // posix_spawn needs the argument vector to end in a null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // `environ` is passed so the tool sees the test's own environment. A nonzero `rc` means no child
  // was started.
  const int rc = ::posix_spawn(&pid, TOLVI_URLPATTERN, &actions, nullptr, argv.data(), environ);
  // The parent must close its write ends next. Otherwise the reads below never see end of file,
  // because the test itself would still hold a writer.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // One deadline covers the whole run, and each poll waits only for the time that remains.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  // `open` counts the streams not yet at end of file. Draining both pipes in one loop keeps a
  // child that fills one pipe from blocking while the test waits on the other.
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    // A poll error ends the reading without marking a timeout.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
      break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative fd. A stream with no events is skipped; a hangup also sets
      // `revents`, so it reaches the read below.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      // A read of 0 (end of file) or -1 (error) closes that stream and lowers `open`.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closes whatever stream is still open after a timeout or a poll error.
  for (const pollfd &f : fds)
    if (f.fd >= 0)
      ::close(f.fd);
  // Without a child there is nothing to kill or wait for.
  if (rc != 0)
    return run;
  // The kill happens only on timeout; waitpid then reaps the child. The child ended by SIGKILL
  // fails WIFEXITED, so its exit code is -1.
  if (run.timed_out)
    ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// `line` is the whole expected output in some tests and only its expected prefix in others.
struct ToolCase {
  std::string pattern;
  std::string url;
  const char *line;
  int exit_code;
};

// The answer, given with exit code 1, when a match spends its budget instead of deciding.
constexpr const char *kGaveUp =
    R"({"error":"the URL pattern gave up on the pathname: too many steps"})";

// Middle of the groups object for a pattern with a fixed host and default port. Username and
// password each give an empty wildcard group "0"; hostname and port give none.
constexpr const char *kAnyGroups =
    R"("username":{"0":""},"password":{"0":""},"hostname":{},"port":{},)";

TEST(UrlPatternTool, PrintsOneJsonLine) {
  // A scheme, subdomain or port mismatch, or a URL that does not parse, is a plain no-match with
  // exit code 0. A pattern that does not parse gives an error line and exit code 1.
  const ToolCase cases[] = {
      {"https://tolvi.app/*", "http://tolvi.app/", R"({"match":false})", 0},
      {"https://tolvi.app/*", "https://www.tolvi.app/", R"({"match":false})", 0},
      {"https://tolvi.app/*", "https://tolvi.app:8443/", R"({"match":false})", 0},
      {"https://tolvi.app/*", "not a url", R"({"match":false})", 0},
      {"https://tolvi.app/(", "https://tolvi.app/",
       R"({"error":"Invalid URL pattern \"https://tolvi.app/(\": pathname: a \"(\" without its \")\""})",
       1},
      {"/app/*", "https://tolvi.app/app/",
       R"({"error":"Invalid URL pattern \"/app/*\": a relative pattern needs a base URL"})", 1},
  };
  for (const auto &c : cases) {
    auto run = run_tool({c.pattern, c.url});
    // Exactly one line with its trailing newline, nothing more.
    EXPECT_EQ(run.out, std::string(c.line) + "\n") << c.pattern << " " << c.url;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.pattern << " " << c.url;
  }

  // The upper-case host and the explicit :443 still match. The wildcards capture "app/", "setup=1"
  // and "x", without the leading "/", "?" or "#".
  auto run = run_tool({"https://tolvi.app/*", "https://TOLVI.app:443/app/?setup=1#x"});
  EXPECT_EQ(run.out, R"({"match":true,"groups":{"protocol":{},)" + std::string(kAnyGroups) +
                         R"("pathname":{"0":"app/"},"search":{"0":"setup=1"},"hash":{"0":"x"}}})"
                         "\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(UrlPatternTool, NamedAndOptionalGroups) {
  // The optional `{:sub.}?` and `:id?` are absent, so they come out as null. "u@" fills the
  // username.
  auto run = run_tool({"https://{:sub.}?tolvi.app/:page/:id?", "https://u@tolvi.app/inbox"});
  EXPECT_EQ(run.out,
            R"({"match":true,"groups":{"protocol":{},"username":{"0":"u"},"password":{"0":""},)"
            R"("hostname":{"sub":null},"port":{},"pathname":{"page":"inbox","id":null},)"
            R"("search":{"0":""},"hash":{"0":""}}})"
            "\n");
  EXPECT_EQ(run.exit_code, 0);
}

// Regexp groups that would backtrack for minutes: refused when ECMAScript
// refuses them, otherwise answered with an error once the match's budget is
// spent (not with a no-match, which would read as a decision).
TEST(UrlPatternTool, AnswersPathologicalRegexpsPromptly) {
  // `stars` inflates the refused and stretched patterns. The 60 a's, with no closing b or c, make
  // the nested-quantifier groups backtrack without end.
  const std::string stars(20, '*');
  const std::string as(60, 'a');
  const ToolCase cases[] = {
      {"(h.*****)ttps://example.com", "https://example.com/",
       R"({"error":"Invalid URL pattern \"(h.*****)ttps://example.com\": the regular )"
       R"(expression (h.*****) is not valid: nothing to repeat"})",
       1},
      {"https://a.example/(h.**)", "https://a.example/h",
       R"({"error":"Invalid URL pattern \"https://a.example/(h.**)\": pathname: the regular )"
       R"(expression (h.**) is not valid: nothing to repeat"})",
       1},
      {"https://a.example/:x((?:a+)+b)", "https://a.example/aab", R"({"match":true,)", 0},
      {"https://a.example/:x((?:a+)+b)", "https://a.example/" + as, kGaveUp, 1},
      {"https://a.example/:x((?:a|a)*b)", "https://a.example/" + as, kGaveUp, 1},
      {"https://a.example/:x((?:(?:a*)*)*c)", "https://a.example/" + as, kGaveUp, 1},
  };
  // "/" must be escaped in a class under the "v" flag.
  auto refused = run_tool({"h([^/]+)" + stars + "ttps://example.com", "https://example.com/"});
  // ASSERT stops the test at once if the refusal hung.
  ASSERT_FALSE(refused.timed_out);
  EXPECT_NE(refused.out.find("([^/]+) is not valid: invalid character in character class"),
            std::string::npos)
      << refused.out;
  // The escaped slash makes the class valid, so these patterns are accepted. Each outcome must be
  // either some match answer or the give-up error.
  const std::vector<std::string> stretched = {"h([^\\/]+)" + stars + "ttps://example.com",
                                              "https://example.com/h([^\\/]+)" + stars + "x"};
  for (const auto &c : cases) {
    auto run = run_tool({c.pattern, c.url});
    ASSERT_FALSE(run.timed_out) << c.pattern << " " << c.url;
    // Only the first `c.line` characters are compared, so `{"match":true,` checks just the
    // verdict.
    EXPECT_EQ(run.out.substr(0, std::string(c.line).size()), c.line) << c.pattern << " " << c.url;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.pattern << " " << c.url;
  }
  for (const auto &pattern : stretched) {
    for (const char *url :
         {"https://example.com/", "https://example.com/hhhhhhhhhhhhhhhhhhhhhhhhhh"}) {
      auto run = run_tool({pattern, url});
      ASSERT_FALSE(run.timed_out) << pattern << " " << url;
      EXPECT_TRUE(run.out.starts_with(R"({"match":)") || run.out == std::string(kGaveUp) + "\n")
          << pattern << " " << url << ": " << run.out;
    }
  }
}

// Joins `times` copies of `text`; zero times gives an empty string.
std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// Addresses of thousands of characters against repetitions of more than one
// character: each fits as the standard says (the first group is the whole
// path after the fixed text), promptly even under the sanitizers.
TEST(UrlPatternTool, MatchesLongAddressesPromptly) {
  struct Case {
    std::string pattern, path;
    const char *group; // the pathname's group named "0" or "path"
    size_t skip;       // characters of `path` before the group's value
  };
  std::vector<Case> cases;
  for (size_t n : {1'998, 2'000, 16'384}) {
    // For n = 2000, the blog path is "/blog/" plus 200 copies of the 10-character slug. A skip of
    // 6 leaves the 2000-character slug as the group.
    cases.push_back({"https://app.example/((?:a|b)*)", "/" + std::string(n, 'a'), "0", 1});
    cases.push_back({"https://app.example/blog/((?:\\w|-)+)",
                     "/blog/" + repeated("long-slug_", n / 10), "0", 6});
  }
  for (size_t n : {1'249, 4'000}) {
    // repeated("/seg", 1249) is 4996 characters. A skip of 1 drops only the first slash, so the
    // group is "seg/seg/…/seg".
    cases.push_back({"https://app.example/:path+", repeated("/seg", n), "path", 1});
    cases.push_back({"https://app.example/:path*", repeated("/seg", n), "path", 1});
  }
  for (size_t n : {1'110, 5'400})
    cases.push_back({"https://app.example/(\\d+)+", repeated("/123", n), "0", 1});
  for (const auto &c : cases) {
    const std::string url = "https://app.example" + c.path;
    const auto start = std::chrono::steady_clock::now();
    auto run = run_tool({c.pattern, url});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run.timed_out) << c.pattern << " " << c.path.size();
    EXPECT_EQ(run.exit_code, 0) << c.pattern << " " << c.path.size() << ": " << run.err;
    const std::string value = c.path.substr(c.skip);
    // The group must be the pathname's only key, and the value must appear unescaped and whole.
    EXPECT_NE(run.out.find(R"("pathname":{")" + std::string(c.group) + R"(":")" + value + "\"}"),
              std::string::npos)
        << c.pattern << " " << c.path.size() << ": " << run.out.substr(0, 200);
    // The one-second limit includes starting the process.
    EXPECT_LT(took, std::chrono::seconds(1)) << c.pattern << " " << c.path.size();
  }
  // One character too many for the pattern: a no-match, equally prompt.
  auto run = run_tool({"https://app.example/blog/((?:\\w|-)+)",
                       "https://app.example/blog/" + repeated("long-slug_", 1'600) + "."});
  // The final "." is neither \w nor "-", so the 16,000-character slug cannot fill the path.
  EXPECT_EQ(run.out, "{\"match\":false}\n");
}

// A wrong argument count gives exit code 2, nothing on standard output, and the usage on standard
// error.
TEST(UrlPatternTool, UsageErrorWithoutTwoArguments) {
  auto run = run_tool({"https://tolvi.app/*"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("usage: tolvi-urlpattern PATTERN URL"), std::string::npos);
}

} // namespace

TEST(UrlPatternTool, ALineThatCannotBeWrittenIsSaidAndFails) {
  // A full device of the test's own (char 1,7, as /dev/full).
  char dir[] = "/tmp/tolvi-urlpattern-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string full = std::string(dir) + "/full";
  // Creating a device node commonly needs privileges. On failure the directory is removed and the
  // test is skipped rather than failed.
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    ::rmdir(dir);
    GTEST_SKIP() << "cannot make a device node here";
  }
  // The node and the directory are removed right after opening. The open descriptor keeps the
  // device usable.
  int out = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
  ::unlink(full.c_str());
  ::rmdir(dir);
  ASSERT_GE(out, 0);
  // Both a match answer and a pattern error must end with exit code 4 when their line cannot be
  // written.
  for (auto args : {std::vector<std::string>{"https://h/*", "https://h/x"},
                    std::vector<std::string>{"https://h/(", "https://h/x"}}) {
    // Here the argument list given to ToolProcess starts with the tool's path itself, unlike
    // `run_tool`'s.
    args.insert(args.begin(), TOLVI_URLPATTERN);
    tolvi::testing::ToolProcess run(args, out);
    EXPECT_EQ(run.finish(), 4) << args[1];
    EXPECT_EQ(run.err, "tolvi-urlpattern: the answer could not be written: No space left on "
                       "device (os error 28)\n")
        << args[1];
  }
  ::close(out);
}

TEST(UrlPatternTool, AReaderThatHasGoneIsSaidAndFails) {
  // Standard output a pipe whose reader has closed its end.
  int pipe_fds[2];
  // The read end is closed at once, so the tool's write has no reader.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  ::signal(SIGPIPE, SIG_DFL); // as a shell leaves it for the tool
  tolvi::testing::ToolProcess run({TOLVI_URLPATTERN, "https://h/*", "https://h/x"}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  // With SIGPIPE at its default, exit code 4 requires the tool to report the failed write instead
  // of being ended by the signal.
  EXPECT_EQ(run.finish(), 4);
  EXPECT_EQ(run.err,
            "tolvi-urlpattern: the answer could not be written: Broken pipe (os error 32)\n");
}
