// Whole-process runs for the benchmarks: the wall time from spawn to exit,
// and the child's own peak memory.
//
// A child spawned from here starts inside this process's address space
// (posix_spawn uses vfork), and the kernel carries that address space's high
// mark into the child's ru_maxrss: after an in-process benchmark the figure
// would be this process's peak, not the child's. So the peak is read by
// /usr/bin/time, whose own child starts from a small process.
//
//   auto run = bench::run_process({"/usr/bin/base64", "-w0", file});
//   double peak = bench::peak_bytes({TOLVI_INVOKE, "read_inbox_file", args});
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

struct ProcessRun {
  double seconds = -1; // spawn to exit; negative when it could not run
  int status = -1;     // the exit code; -1 when it did not exit normally
  std::size_t output_bytes = 0;
};

// Runs `argv` with its output written to `out`, or counted through a pipe
// when `out` is null.
inline ProcessRun run_process(const std::vector<std::string> &argv, const char *out = "/dev/null") {
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out) {
    if (::pipe(pipe_fds) != 0)
      return {};
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  ProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (!out) {
    ::close(pipe_fds[1]);
    static char buf[1 << 16];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
      run.output_bytes += static_cast<std::size_t>(n);
    ::close(pipe_fds[0]);
  }
  if (spawned != 0)
    return run;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The peak resident memory of `argv` run alone, in bytes; negative when it
// failed or /usr/bin/time is missing. Output goes to /dev/null.
inline double peak_bytes(const std::vector<std::string> &argv) {
  char report[] = "/tmp/tolvi-bench-peak-XXXXXX";
  const int fd = ::mkstemp(report);
  if (fd < 0)
    return -1;
  ::close(fd);
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), argv.begin(), argv.end());
  const ProcessRun run = run_process(timed);
  long kib = -1;
  if (run.status == 0) {
    std::ifstream in(report);
    in >> kib;
  }
  std::remove(report);
  return kib < 0 ? -1 : double(kib) * 1024;
}

} // namespace bench
