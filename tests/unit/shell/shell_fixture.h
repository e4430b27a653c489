// Test helpers for the shell: a private home folder per test (HOME and
// XDG_CONFIG_HOME point into it), files with chosen times, page calls whose
// answers are caught, and calls made in a child process that cannot outlive
// its time (for the faults that hang) and may run as an unprivileged user, and
// seccomp filters that stop, fail or hand over chosen system calls.
#pragma once

#include "platform/webview/page_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvi::testing {

namespace stdfs = std::filesystem;

inline stdfs::path unique_temp_dir(const std::string &tag) {
  std::random_device rd;
  for (;;) {
    auto dir = stdfs::temp_directory_path() /
               ("tolvi-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
    if (stdfs::create_directory(dir))
      return dir;
  }
}

// A fresh home with a config folder; removed again at the end.
class TempHome : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = unique_temp_dir("home");
    home = root_ / "home";
    config = home / ".config";
    stdfs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::permissions(root_, stdfs::perms::all, ec);
    stdfs::remove_all(root_, ec);
  }

  stdfs::path settings_file() const { return config / "app.tolvi.desktop" / "settings.json"; }

  stdfs::path root_, home, config;
};

inline void write_file(const stdfs::path &p, const std::string &content) {
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const stdfs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets the file's last-write time to `seconds` since 1970.
inline void set_mtime(const stdfs::path &p, std::int64_t seconds) {
  auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  stdfs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

inline std::int64_t seconds_now() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// A page call whose answers are counted and kept.
struct CaughtCall {
  struct State {
    std::promise<webview::Reply> first;
    std::atomic<int> answers{0};
    std::atomic<std::thread::id> thread{};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::future<webview::Reply> reply = state->first.get_future();

  webview::PageCall make(std::string name, webview::Payload payload = nlohmann::json::object(),
                         std::shared_ptr<webview::CallingWindow> window = nullptr) {
    webview::PageCall call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.window = std::move(window);
    call.reply = webview::ReplyPath([s = state](webview::Reply r) {
      s->thread = std::this_thread::get_id();
      if (s->answers.fetch_add(1) == 0)
        s->first.set_value(std::move(r));
    });
    return call;
  }

  // The answer, waiting up to 10 s; nullopt when none came.
  std::optional<webview::Reply> wait() {
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::nullopt;
    return reply.get();
  }
};

// What a call made by in_child gave.
struct ChildAnswer {
  enum { answered, timed_out, no_user, failed } how = failed;
  std::string text;         // what the call returned
  std::int64_t peak_kb = 0; // growth of the child's peak memory during the call
};

inline constexpr uid_t kNobody = 65534;

// A child process started by start_in_child; finish() waits for its answer.
class ChildRun {
public:
  ChildRun(pid_t pid, int out) : pid_(pid), out_(out) {}
  ChildRun(const ChildRun &) = delete;
  ChildRun &operator=(const ChildRun &) = delete;
  ~ChildRun() { finish(); }

  pid_t pid() const { return pid_; }

  ChildAnswer finish() {
    if (pid_ <= 0)
      return answer_;
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      answer_.how = ChildAnswer::timed_out;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
      answer_.how = ChildAnswer::no_user;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.find('\n') != std::string::npos) {
      answer_.how = ChildAnswer::answered;
      answer_.peak_kb = std::stoll(out.substr(0, out.find('\n')));
      answer_.text = out.substr(out.find('\n') + 1);
    }
    return answer_;
  }

private:
  pid_t pid_;
  int out_;
  ChildAnswer answer_;
};

// Starts `call` in a child process that an alarm ends after `seconds`; with
// `unprivileged`, a root child first drops to the user and group "nobody"
// (root may open any file). The peak memory is reset just before the call.
// Null when no child could be started.
template <class Call>
std::unique_ptr<ChildRun> start_in_child(Call call, unsigned seconds = 10,
                                         bool unprivileged = false) {
  int fds[2];
  if (::pipe(fds) != 0)
    return nullptr;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  if (child == 0) {
    ::close(fds[0]);
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0))
      ::_exit(77);
    ::alarm(seconds);
    auto status_kb = [](const std::string &key) -> std::int64_t {
      std::ifstream in("/proc/self/status");
      for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":"))
          return std::stoll(line.substr(key.size() + 1));
      return 0;
    };
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const std::int64_t before = status_kb("VmRSS");
    std::string text = call();
    std::string out = std::to_string(status_kb("VmHWM") - before) + "\n" + text;
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0)
        ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  return std::make_unique<ChildRun>(child, fds[0]);
}

// The same, waiting for the answer.
template <class Call>
ChildAnswer in_child(Call call, unsigned seconds = 10, bool unprivileged = false) {
  auto run = start_in_child(std::move(call), seconds, unprivileged);
  return run ? run->finish() : ChildAnswer{};
}

// One rule of filter_syscalls: what the system call `nr` gets.
struct SyscallRule {
  long nr;
  std::uint32_t action; // SECCOMP_RET_KILL_PROCESS, SECCOMP_RET_ERRNO | ENOSYS, ...
};

// Installs a seccomp filter on the calling thread and the threads it starts
// later: each listed system call meets its action, every other is allowed.
// Gives the filter's listener descriptor with `listen` (for the rules whose
// action is SECCOMP_RET_USER_NOTIF), else 0; -1 where no filter can be had.
inline int filter_syscalls(const std::vector<SyscallRule> &rules, bool listen = false) {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return -1;
#endif
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const auto &rule : rules) {
    filter.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                      listen ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

} // namespace tolvi::testing
