// A short-lived thread with its own name and stack size, joined at once:
// start-up builds the configuration on one.
//
//   auto done = run_on_thread("generate-config", 8 << 20, [] { return build(); });
//   if (!done) fatal(done.error());        // the thread could not be started
//   if (!*done) config_failed();           // the routine ended abnormally
#pragma once

#include "base/result.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace tolvi::rt {

// Runs `routine` on a new thread (stack reserved, name at most 15 bytes) and
// waits for it. The error is the operating system's refusal to start the
// thread; the value says whether the routine returned normally.
Result<bool> run_thread_and_join(const char *name, std::size_t stack_bytes,
                                 std::function<void()> routine);

template <class F>
auto run_on_thread(const char *name, std::size_t stack_bytes, F routine)
    -> Result<std::optional<decltype(routine())>> {
  std::optional<decltype(routine())> value;
  auto done = run_thread_and_join(name, stack_bytes, [&] { value.emplace(routine()); });
  if (!done)
    return fail(done.error());
  if (!*done)
    value.reset();
  return value;
}

} // namespace tolvi::rt
