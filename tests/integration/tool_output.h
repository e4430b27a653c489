// Running a tool with its standard output on a descriptor the test chose (a
// full device, a pipe read slowly), its standard error caught.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tolvi::testing {

class ToolProcess {
public:
  // Starts `argv` (no shell) with stdout on `out`, beside `env` ("NAME=value").
  ToolProcess(const std::vector<std::string> &argv, int out,
              const std::vector<std::string> &env = {}) {
    int err[2];
    if (::pipe(err) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> strings = argv;
    std::vector<char *> args, envp;
    for (auto &a : strings)
      args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_strings = env;
    for (char **e = environ; *e; ++e)
      env_strings.emplace_back(*e);
    for (auto &e : env_strings)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
  }
  ToolProcess(const ToolProcess &) = delete;
  ToolProcess &operator=(const ToolProcess &) = delete;
  ~ToolProcess() { finish(); }

  // Waits up to 20 s for the end (then kills it); the exit code, -1 for a
  // signal or a kill.
  int finish() {
    if (pid_ <= 0)
      return code_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd in{err_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) {
        ::kill(pid_, SIGKILL);
        break;
      }
      char buf[4096];
      ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0)
        break;
      err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }

  std::string err; // what it said on stderr, after finish()

private:
  pid_t pid_ = -1;
  int err_ = -1;
  int code_ = -1;
};

} // namespace tolvi::testing
