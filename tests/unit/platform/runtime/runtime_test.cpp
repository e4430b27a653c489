#include "platform/runtime/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace tolvi;

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
  std::promise<std::pair<std::thread::id, int>> done;
  std::thread::id blocking_thread;
  rt::spawn([&]() -> rt::Task<void> {
    int v = co_await rt::run_blocking([&] {
      blocking_thread = std::this_thread::get_id();
      return 41;
    });
    co_await rt::sleep_for(std::chrono::milliseconds(5));
    done.set_value({std::this_thread::get_id(), v + 1});
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [resumed_on, v] = f.get();
  EXPECT_EQ(v, 42);
  EXPECT_NE(resumed_on, blocking_thread);
}

TEST(Runtime, ExceptionFromBlockingWorkReachesTheTask) {
  std::promise<std::string> done;
  rt::spawn([&]() -> rt::Task<void> {
    try {
      co_await rt::run_blocking([]() -> int { throw std::runtime_error("boom"); });
      done.set_value("no throw");
    } catch (const std::exception &e) {
      done.set_value(e.what());
    }
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "boom");
}

TEST(Runtime, BlockingWorkMayOwnWhatItCaptures) {
  std::promise<std::size_t> done;
  auto owned = std::make_shared<std::string>(300, 'x');
  rt::spawn([&]() -> rt::Task<void> {
    std::string text(200, 'y');
    auto job = [owned, text] { return owned->size() + text.size(); };
    auto n = co_await rt::run_blocking(std::move(job));
    done.set_value(n + static_cast<std::size_t>(owned.use_count()));
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 500u + 1u); // only the test holds `owned` now
}

// The end of the process while tasks run: one waits on a timer, one on a
// blocking job that takes far longer than the end may. The process ends
// promptly with its code, and neither task goes on to give its answer. (A
// death test: the runtime's threads exist only in a process of its own.)
TEST(RuntimeDeathTest, EndOfProcessAbandonsRunningTasks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        std::promise<void> waiting;
        rt::spawn([&]() -> rt::Task<void> {
          waiting.set_value();
          co_await rt::sleep_for(std::chrono::milliseconds(300));
          std::fputs("answered after the timer\n", stderr);
        });
        rt::spawn([&]() -> rt::Task<void> {
          co_await rt::run_blocking([] {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            return 0;
          });
          std::fputs("answered after the blocking job\n", stderr);
        });
        waiting.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rt::end_process(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("answered")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
