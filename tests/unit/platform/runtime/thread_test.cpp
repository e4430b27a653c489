#include "platform/runtime/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tolvi::rt;

TEST(RunOnThread, RunsOnItsOwnNamedThreadAndHandsBackTheValue) {
  auto caller = std::this_thread::get_id();
  auto done = run_on_thread("generate-config", 8 << 20, [&] {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return std::make_pair(name, std::this_thread::get_id() != caller);
  });
  ASSERT_TRUE(done);
  ASSERT_TRUE(*done);
  EXPECT_EQ((*done)->first, "generate-config");
  EXPECT_TRUE((*done)->second);
}

TEST(RunOnThread, AbnormalEndIsReportedAsNoValue) {
  auto done = run_on_thread("boom", 1 << 20, []() -> int { throw std::runtime_error("x"); });
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
}

TEST(RunOnThread, RefusedThreadIsTheOsError) {
  // No system gives a thread a stack larger than the address space allows.
  auto done = run_on_thread("huge", std::size_t(1) << 62, [] { return 1; });
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("(os error "), std::string::npos);
}
