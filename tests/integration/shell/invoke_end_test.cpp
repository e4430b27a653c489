// tolvi-invoke ends its runtime before the process ends: many runs in
// parallel, each held to one CPU (which widens the window between the answer
// and the end), against a local scanner answering 200, and no run may print
// a sanitizer report or a wrong answer. Under the sanitizer build this is the
// check; elsewhere it checks the answers only. TOLVI_INVOKE in the
// environment names another build of the tool to try.
#include "fixtures/scanner/fixture_scanner.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace tolvi::testing;

namespace {

constexpr int kRuns = 200;
constexpr int kParallel = 25;
constexpr auto kTimeLimit = std::chrono::seconds(240);

struct Child {
  pid_t pid = -1;
  int index = 0;
};

std::string read_file(const stdfs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class InvokeEnd : public TempHome {};

TEST_F(InvokeEnd, ManyParallelRunsEndWithoutASanitizerReport) {
  tolvi::fixture::FixtureScanner scanner;
  ASSERT_TRUE(scanner.ok());
  const char *override_tool = std::getenv("TOLVI_INVOKE");
  const std::string tool = override_tool != nullptr ? override_tool : TOLVI_INVOKE;
  const std::string args = R"({"baseUrl":")" + scanner.base_url() + R"("})";
  const std::string expected =
      R"({"ok":{"makeModel":"Tolvi Fixture Scanner","flatbed":true,"feeder":false,)"
      R"("duplex":false,"maxWidth":2550,"maxHeight":3508}})"
      "\n";
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;

  auto start = [&](int i) {
    const std::string out = (home / ("run" + std::to_string(i) + ".out")).string();
    const std::string err = (home / ("run" + std::to_string(i) + ".err")).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<int>(static_cast<unsigned>(i) % cpus), &one);
      ::sched_setaffinity(0, sizeof one, &one);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execl(tool.c_str(), tool.c_str(), "scanner_caps", args.c_str(), nullptr);
      ::_exit(127);
    }
    return Child{pid, i};
  };

  std::vector<Child> running;
  int started = 0, ended = 0, reports = 0, wrong = 0;
  std::string first_report;
  while (ended < started || (started < kRuns && std::chrono::steady_clock::now() < deadline)) {
    while (started < kRuns && static_cast<int>(running.size()) < kParallel &&
           std::chrono::steady_clock::now() < deadline)
      running.push_back(start(started++));
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done < 0)
      break;
    for (auto it = running.begin(); it != running.end(); ++it) {
      if (it->pid != done)
        continue;
      ++ended;
      const auto stem = home / ("run" + std::to_string(it->index));
      const std::string err = read_file(stem.string() + ".err");
      if (err.find("runtime error") != std::string::npos ||
          err.find("Sanitizer") != std::string::npos) {
        if (reports++ == 0)
          first_report = err.substr(0, 600);
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
          read_file(stem.string() + ".out") != expected)
        ++wrong;
      running.erase(it);
      break;
    }
  }
  EXPECT_EQ(started, kRuns) << "the time limit cut the runs short";
  EXPECT_EQ(reports, 0) << reports << " of " << ended << " runs reported:\n" << first_report;
  EXPECT_EQ(wrong, 0) << wrong << " of " << ended << " runs answered wrongly";
}

} // namespace
