#include "platform/runtime/runtime.h"

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tolvi::rt {

namespace {
unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

std::atomic<Runtime *> g_started{nullptr};

// Handlers never block, so the workers end within moments of the stop.
constexpr std::chrono::milliseconds kJoinBound{2000};
} // namespace

Runtime::Runtime() : blocking_(std::max(4u, worker_count())) {
  running_ = worker_count();
  for (unsigned i = 0; i < running_; ++i) {
    workers_.emplace_back([this] {
      {
        auto guard = asio::make_work_guard(io_);
        io_.run();
      }
      std::lock_guard hold(mutex_);
      --running_;
      ended_.notify_all();
    });
  }
}

Runtime &Runtime::shared() {
  // Never destroyed: the process ends through end_process().
  static Runtime *runtime = [] {
    auto *r = new Runtime();
    g_started.store(r);
    return r;
  }();
  return *runtime;
}

void Runtime::stop(std::chrono::milliseconds bound) {
  io_.stop();
  blocking_.stop();
  // A worker that stops the runtime itself cannot wait for its own end.
  const bool on_worker = std::any_of(workers_.begin(), workers_.end(), [](const std::thread &t) {
    return t.get_id() == std::this_thread::get_id();
  });
  std::unique_lock lock(mutex_);
  const bool all_ended =
      ended_.wait_for(lock, bound, [&] { return running_ == (on_worker ? 1u : 0u); });
  lock.unlock();
  for (auto &t : workers_)
    if (all_ended && t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
}

void end_process(int code) {
  if (Runtime *runtime = g_started.load())
    runtime->stop(kJoinBound);
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check(); // static destructors and exit handlers do not run
#endif
  std::_Exit(code);
}

} // namespace tolvi::rt
