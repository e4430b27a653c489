#include "shell/app.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace {

// A fatal failure that leaves the program's routine, wherever it is raised,
// ends the process with exit code 101 and a report on the standard error.
TEST(RunMain, FatalFailuresEndWithExitCode101) {
  EXPECT_EXIT(tolvi::shell::run_main([] { throw std::runtime_error("the window broke"); }),
              ::testing::ExitedWithCode(101), "the window broke");
  EXPECT_EXIT(tolvi::shell::run_main([] { throw 7; }), ::testing::ExitedWithCode(101), ".");
  // From a callback that cannot pass it on, and from another thread.
  EXPECT_EXIT(tolvi::shell::run_main([] { std::terminate(); }), ::testing::ExitedWithCode(101),
              ".");
  EXPECT_EXIT(tolvi::shell::run_main(
                  [] { std::thread([] { throw std::logic_error("worker failed"); }).join(); }),
              ::testing::ExitedWithCode(101), "worker failed");
}

TEST(RunMain, ARoutineThatReturnsGivesExitCode0) {
  EXPECT_EQ(tolvi::shell::run_main([] {}), 0);
}

} // namespace
