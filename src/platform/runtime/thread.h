// A short-lived thread with its own name and stack size, joined at once:
// start-up builds the configuration on one.
//
//   auto run = run_on_thread("generate-config", 8 << 20, [] { return build(); });
//   if (run.end == ThreadEnd::not_started) fatal(run.start_error);
//   if (run.end == ThreadEnd::threw) config_failed();
//   use(*run.value);
#pragma once

#include "base/result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tolvi::rt {

// Runs `routine` on a new thread (stack reserved, name at most 15 bytes) and
// waits for it. The error is the operating system's refusal to start the
// thread; the value says whether the routine returned normally.
Result<bool> run_thread_and_join(const char *name, std::size_t stack_bytes,
                                 std::function<void()> routine);

enum class ThreadEnd {
  returned,    // the routine returned; `value` holds what it returned
  threw,       // the routine ended abnormally
  not_started, // the system refused the thread; `start_error` says why
};

template <class T> struct ThreadOutcome {
  ThreadEnd end = ThreadEnd::not_started;
  std::string start_error;
  std::optional<T> value;
};

template <class F>
auto run_on_thread(const char *name, std::size_t stack_bytes, F routine)
    -> ThreadOutcome<decltype(routine())> {
  ThreadOutcome<decltype(routine())> outcome;
  auto done = run_thread_and_join(name, stack_bytes, [&] { outcome.value.emplace(routine()); });
  if (!done) {
    outcome.start_error = std::move(done.error());
    return outcome;
  }
  outcome.end = *done ? ThreadEnd::returned : ThreadEnd::threw;
  if (!*done)
    outcome.value.reset();
  return outcome;
}

} // namespace tolvi::rt
