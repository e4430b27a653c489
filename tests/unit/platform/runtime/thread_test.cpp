#include "platform/runtime/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tolvi::rt;

TEST(RunOnThread, RunsOnItsOwnNamedThreadAndHandsBackTheValue) {
  auto caller = std::this_thread::get_id();
  auto run = run_on_thread("generate-config", 8 << 20, [&] {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return std::make_pair(name, std::this_thread::get_id() != caller);
  });
  ASSERT_EQ(run.end, ThreadEnd::returned);
  ASSERT_TRUE(run.value);
  EXPECT_EQ(run.value->first, "generate-config");
  EXPECT_TRUE(run.value->second);
}

TEST(RunOnThread, AbnormalEndIsReportedAsNoValue) {
  auto run = run_on_thread("boom", 1 << 20, []() -> int { throw std::runtime_error("x"); });
  EXPECT_EQ(run.end, ThreadEnd::threw);
  EXPECT_FALSE(run.value);
}

TEST(RunOnThread, RefusedThreadIsTheOsError) {
  // No system gives a thread a stack larger than the address space allows.
  auto run = run_on_thread("huge", std::size_t(1) << 62, [] { return 1; });
  EXPECT_EQ(run.end, ThreadEnd::not_started);
  EXPECT_FALSE(run.value);
  EXPECT_NE(run.start_error.find("(os error "), std::string::npos);
}
