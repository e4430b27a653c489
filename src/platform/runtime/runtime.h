// The shared asynchronous runtime: a pool of worker threads that run
// coroutine tasks, a second pool for blocking work, and timers.
//
// It is made on first use and lives until the process ends, which goes
// through end_process(): the runtime stops first, so a task still running
// then is abandoned where it stands rather than racing the process's end.
// Task<T> is the one coroutine type of the program.
//
//   rt::spawn([]() -> rt::Task<void> {
//     co_await rt::sleep_for(std::chrono::seconds(1));
//     int n = co_await rt::run_blocking([] { return slow_thing(); });
//   });
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tolvi::rt {

template <class T> using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;

class Runtime {
public:
  static Runtime &shared();

  asio::io_context &io() { return io_; }
  Executor executor() { return io_.get_executor(); }
  asio::thread_pool &blocking_pool() { return blocking_; }

  // For the end of the process: no handler starts any more, the worker
  // threads are joined (each ends once the handler it runs returns; after
  // `bound` they are left to the process's end), and the blocking pool starts
  // no further job. A blocking job already running is not waited for: it may
  // block for as long as it likes. What is pending is dropped, never run.
  void stop(std::chrono::milliseconds bound);

  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

private:
  Runtime();
  asio::io_context io_;
  asio::thread_pool blocking_;
  std::mutex mutex_;
  std::condition_variable ended_;
  unsigned running_ = 0; // worker threads still in io_.run()
  std::vector<std::thread> workers_;
};

// Ends the process with `code`: the runtime, if it was ever started, stops
// (see Runtime::stop), standard output and error are flushed, and the process
// ends without running static destructors, which a blocking job that is still
// running could otherwise race. The window program and the tools end here.
[[noreturn]] void end_process(int code);

// Starts a task on the worker threads and gives up its handle at once.
// An exception that escapes the task is dropped; tasks catch their own.
inline void spawn(Task<void> task) {
  asio::co_spawn(Runtime::shared().executor(), std::move(task), asio::detached);
}
// The same for a callable that makes the task; the callable (and what it
// captures) lives as long as the task.
template <class F>
requires std::is_invocable_r_v<Task<void>, F &> void spawn(F f) {
  asio::co_spawn(Runtime::shared().executor(), std::move(f), asio::detached);
}

// Waits on a runtime timer; no thread is held meanwhile.
inline Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Runs f on the pool for blocking work and resumes the calling task on its
// own executor with f's result.
template <class F> auto run_blocking(F f) -> Task<std::invoke_result_t<F &>> {
  using R = std::invoke_result_t<F &>;
  static_assert(!std::is_void_v<R>, "run_blocking needs a result");
  // f stays in this frame and the lambdas hold only its address: GCC 12 may
  // destroy the temporaries of a co_await expression twice, so they must own
  // nothing. (For the same reason, name a lambda that owns what it captures
  // before passing it: `auto job = [text] {...}; co_await run_blocking(std::move(job));`.)
  F *job = &f;
  auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                               void(std::exception_ptr, std::optional<R>)>(
      [job](auto handler) {
        asio::post(Runtime::shared().blocking_pool(), [job,
                                                       handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          std::optional<R> value;
          try {
            value.emplace((*job)());
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            handler(error, std::move(value));
          });
        });
      },
      asio::use_awaitable);
  co_return std::move(*outcome);
}

} // namespace tolvi::rt
