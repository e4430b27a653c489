// tolvi-urlpattern as a separate process: exact output lines and exit codes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

struct ToolRun {
  std::string out;
  std::string err;
  int exit_code = -1;
};

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

// Runs the tool with `args` as its argument vector (no shell in between).
ToolRun run_tool(const std::vector<std::string> &args) {
  ToolRun run;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> argv_strings{TOLVI_URLPATTERN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_strings)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, TOLVI_URLPATTERN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Small outputs: reading one pipe to its end before the other cannot block.
  run.out = drain(out[0]);
  run.err = drain(err[0]);
  if (rc != 0)
    return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct ToolCase {
  const char *pattern;
  const char *url;
  const char *line;
  int exit_code;
};

constexpr const char *kAnyGroups =
    R"("username":{"0":""},"password":{"0":""},"hostname":{},"port":{},)";

TEST(UrlPatternTool, PrintsOneJsonLine) {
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
    EXPECT_EQ(run.out, std::string(c.line) + "\n") << c.pattern << " " << c.url;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.pattern << " " << c.url;
  }

  auto run = run_tool({"https://tolvi.app/*", "https://TOLVI.app:443/app/?setup=1#x"});
  EXPECT_EQ(run.out, R"({"match":true,"groups":{"protocol":{},)" + std::string(kAnyGroups) +
                         R"("pathname":{"0":"app/"},"search":{"0":"setup=1"},"hash":{"0":"x"}}})"
                         "\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(UrlPatternTool, NamedAndOptionalGroups) {
  auto run = run_tool({"https://{:sub.}?tolvi.app/:page/:id?", "https://u@tolvi.app/inbox"});
  EXPECT_EQ(run.out,
            R"({"match":true,"groups":{"protocol":{},"username":{"0":"u"},"password":{"0":""},)"
            R"("hostname":{"sub":null},"port":{},"pathname":{"page":"inbox","id":null},)"
            R"("search":{"0":""},"hash":{"0":""}}})"
            "\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(UrlPatternTool, UsageErrorWithoutTwoArguments) {
  auto run = run_tool({"https://tolvi.app/*"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("usage: tolvi-urlpattern PATTERN URL"), std::string::npos);
}

} // namespace
