/*
 * Runs a routine on a new pthread with a chosen stack size and name, then joins it. The Job on the
 * caller's stack carries the routine in and the returned flag out, and the caller reads it after
 * the join.
 */
#include "platform/runtime/thread.h"

#include "base/os_error.h"

#include <pthread.h>

#include <exception>

namespace tolvi::rt {

namespace {
struct Job {
  const char *name;
  std::function<void()> routine;
  bool returned = false;
};

void *thread_main(void *data) {
  auto *job = static_cast<Job *>(data);
  pthread_setname_np(pthread_self(), job->name);
  try {
    job->routine();
    // Set only after a normal return, so an exception leaves false, which callers report as threw.
    job->returned = true;
  } catch (...) {
  }
  return nullptr;
}
} // namespace

Result<bool> run_thread_and_join(const char *name, std::size_t stack_bytes,
                                 std::function<void()> routine) {
  Job job{name, std::move(routine)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return fail(os_error_text(rc));
  // A refused stack size skips creation, but the attribute is still destroyed before the error
  // returns.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return job.returned;
}

} // namespace tolvi::rt
