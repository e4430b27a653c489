#include "platform/fs/file_system.h"

#include "base/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace tolvi::fs {

namespace {

std::unexpected<std::string> os_fail(int errnum) { return fail(os_error_text(errnum)); }

// Owns a file descriptor; the writer closes it itself to see close()'s result.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      if (fd_ >= 0)
        ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

bool has_nul(const std::string &path) { return path.find('\0') != std::string::npos; }

std::string parent_of(const std::string &path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

bool is_dir(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// open(path, flags) without waiting, so that a pipe without a writer (or
// reader) or a device that would hold the caller fails or answers at once;
// a regular file that answers EWOULDBLOCK to that has a lease on it (a pipe
// or device never answers so), and is opened again as a plain open does,
// waiting for the holder to let go. -1 with errno on failure.
int open_waiting_for_lease(const std::string &path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK);
  if (fd >= 0 || errno != EWOULDBLOCK)
    return fd;
  Fd probe(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (probe.get() < 0 || ::fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return ::open(path.c_str(), flags);
}

EntryKind kind_of(mode_t mode) {
  return S_ISREG(mode)   ? EntryKind::regular
         : S_ISDIR(mode) ? EntryKind::directory
         : S_ISLNK(mode) ? EntryKind::symlink
                         : EntryKind::other;
}

} // namespace

Result<std::string> resolve(const std::string &path) {
  if (has_nul(path))
    return os_fail(ENOENT);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real)
    return os_fail(errno);
  return std::string(real.get());
}

Result<void> create_directories(const std::string &path) {
  if (path.empty())
    return {};
  if (has_nul(path))
    return os_fail(EINVAL);
  if (::mkdir(path.c_str(), 0777) == 0)
    return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path))
      return {};
    return os_fail(err);
  }
  std::string parent = parent_of(path);
  if (parent == path)
    return os_fail(err);
  if (auto r = create_directories(parent); !r)
    return r;
  if (::mkdir(path.c_str(), 0777) == 0 || is_dir(path))
    return {};
  return os_fail(errno);
}

bool status_ok(const std::string &path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

Result<FileStatus> status_of(const std::string &path) {
  if (has_nul(path))
    return os_fail(ENOENT);
  Fd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    return os_fail(errno);
  return FileStatus{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

Result<InputFile> InputFile::open(const std::string &path) {
  if (has_nul(path))
    return os_fail(EINVAL);
  return adopt(open_waiting_for_lease(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

Result<InputFile> InputFile::adopt(int raw) {
  Fd fd(raw);
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    return os_fail(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return os_fail(EINVAL);
  // Reads of a regular file wait as usual.
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return InputFile(fd.release());
}

InputFile::~InputFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::optional<std::uint64_t> InputFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// openat2() confined to `dirfd`, links refused; -1 with ENOSYS where the
// kernel has none (or a filter hides it).
int open_confined(int dirfd, const char *name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = (dirfd == AT_FDCWD ? 0 : RESOLVE_BENEATH) | RESOLVE_NO_SYMLINKS;
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    // EAGAIN: a rename raced the lookup and the kernel could not be sure.
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN) || tries == 100)
      return static_cast<int>(fd);
  }
}

// An openat2 the system does not offer: none in the kernel (ENOSYS), or a
// sandbox's filter that refuses calls it does not know (EPERM, as Docker's
// older profiles and systemd's SystemCallFilter answer).
bool without_openat2(int err) { return err == ENOSYS || err == EPERM; }

bool one_component(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !has_nul(name);
}

// O_PATH descriptor of the folder `name` in `dirfd`, never through a link:
// a link there fails with ELOOP, as openat2 with RESOLVE_NO_SYMLINKS has it.
int open_folder_nofollow(int dirfd, const char *name) {
  Fd fd(::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return -1;
  }
  return fd.release();
}

// Without openat2: `path` walked from its start one name at a time.
int open_folder_walk(const std::string &path) {
  Fd at(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t begin = 0; at.get() >= 0 && begin < path.size();) {
    std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string name = path.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".")
      continue;
    at = Fd(open_folder_nofollow(at.get(), name.c_str()));
  }
  return at.release();
}

} // namespace

Result<Folder> Folder::open(const std::string &path) {
  if (has_nul(path))
    return os_fail(ENOENT);
  int fd = open_confined(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0 && without_openat2(errno))
    fd = open_folder_walk(path);
  if (fd < 0)
    return os_fail(errno);
  return Folder(fd);
}

Folder::~Folder() {
  if (fd_ >= 0)
    ::close(fd_);
}

Result<int> Folder::open_entry(const std::string &name, int flags) const {
  if (!one_component(name))
    return os_fail(EINVAL);
  int fd = open_confined(fd_, name.c_str(), flags);
  // A single name looked up in the folder's own descriptor cannot leave it;
  // O_NOFOLLOW keeps it from being a link.
  if (fd < 0 && without_openat2(errno))
    fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return os_fail(errno);
  return fd;
}

Result<FileStatus> Folder::status_of(const std::string &name) const {
  // O_PATH with O_NOFOLLOW gives the link itself, as fs::status_of does.
  auto fd = open_entry(name, O_PATH | O_NOFOLLOW);
  if (!fd)
    return fail(fd.error());
  Fd owner(*fd);
  struct stat st {};
  if (::fstat(owner.get(), &st) != 0)
    return os_fail(errno);
  return FileStatus{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

Result<InputFile> Folder::open_file(const std::string &name) const {
  auto fd = open_entry(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd)
    return fail(fd.error());
  return InputFile::adopt(*fd);
}

Result<Folder> Folder::open_folder(const std::string &name) const {
  if (!one_component(name))
    return os_fail(EINVAL);
  int fd = open_confined(fd_, name.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0 && without_openat2(errno))
    fd = open_folder_nofollow(fd_, name.c_str());
  if (fd < 0)
    return os_fail(errno);
  return Folder(fd);
}

Result<void> Folder::create_folder(const std::string &name) const {
  if (!one_component(name))
    return os_fail(EINVAL);
  if (::mkdirat(fd_, name.c_str(), 0777) == 0)
    return {};
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return {};
  return os_fail(err);
}

bool Folder::status_ok(const std::string &name) const {
  struct stat st {};
  return one_component(name) && ::fstatat(fd_, name.c_str(), &st, 0) == 0;
}

Result<void> Folder::move_no_replace(const std::string &name, const Folder &dest,
                                     const std::string &to) const {
  if (!one_component(name) || !one_component(to))
    return os_fail(EINVAL);
  if (::renameat2(fd_, name.c_str(), dest.fd_, to.c_str(), RENAME_NOREPLACE) != 0)
    return os_fail(errno);
  return {};
}

Result<DirListing> Folder::list() const {
  // An O_PATH descriptor cannot be read: the folder itself, opened anew.
  return DirListing::adopt(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

constexpr const char *kLargerThanLimit = "The file is larger than the limit.";

// flock(fd, op) tried for up to a second, in short steps: the lock is only
// advice, and another program may hold it for its own ends for longer.
// False when it was not had in time.
bool lock_within_a_second(int fd, int op) {
  for (int tries = 0; tries < 5000; ++tries) {
    if (::flock(fd, op | LOCK_NB) == 0)
      return true;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Calls `read_some(dest, count, done)` until `n` bytes are in or it reports
// the end.
template <class ReadSome> Result<std::size_t> fill(char *buf, std::size_t n, ReadSome read_some) {
  std::size_t used = 0;
  while (used < n) {
    ssize_t got = read_some(buf + used, n - used, used);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return os_fail(errno);
    if (got == 0)
      break;
    used += static_cast<std::size_t>(got);
  }
  return used;
}

} // namespace

Result<std::size_t> InputFile::read_full(char *buf, std::size_t n) {
  return fill(buf, n,
              [&](char *dest, std::size_t count, std::size_t) { return ::read(fd_, dest, count); });
}

Result<std::size_t> InputFile::read_full_at(char *buf, std::size_t n, std::uint64_t offset) const {
  return fill(buf, n, [&](char *dest, std::size_t count, std::size_t done) {
    return ::pread(fd_, dest, count, static_cast<off_t>(offset + done));
  });
}

Result<std::string> read_file(const std::string &path, std::uint64_t limit) {
  auto file = InputFile::open(path);
  if (!file)
    return fail(file.error());
  // A write in place holds the matching exclusive lock while the file is not
  // whole.
  if (file->size())
    lock_within_a_second(file->fd_, LOCK_SH);
  std::uint64_t expected = file->size().value_or(0);
  if (expected > limit)
    return fail(kLargerThanLimit);

  // One byte beyond the expected size, so that the end is seen without
  // growing the buffer; a file that grows meanwhile makes it double, up to
  // one byte beyond the limit.
  const std::uint64_t cap_limit = limit < UINT64_MAX ? limit + 1 : limit;
  std::uint64_t capacity = std::min(expected + 1, cap_limit);
  std::string data;
  for (;;) {
    std::string error;
    bool at_end = false;
    const std::size_t used = data.size();
    const auto room = static_cast<std::size_t>(capacity) - used;
    // GCC 12 hands the callback the enlarged capacity rather than the size
    // asked for: only `room` is ours to fill.
    data.resize_and_overwrite(capacity, [&](char *buf, std::size_t) {
      auto got = file->read_full(buf + used, room);
      if (!got)
        error = got.error();
      else
        at_end = *got < room;
      return used + got.value_or(0);
    });
    if (!error.empty())
      return fail(error);
    if (data.size() > limit)
      return fail(kLargerThanLimit);
    if (at_end)
      return data;
    capacity = std::min(std::max<std::uint64_t>(capacity * 2, 4096), cap_limit);
  }
}

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempDigits = 8;

// The name a write through `path` replaces: `path` itself, or the end of its
// chain of symbolic links (which need not exist yet).
Result<std::string> link_target(std::string path) {
  // As many links as the kernel follows in one path (its MAXSYMLINKS; glibc's
  // header says 20).
  constexpr int kMaxLinks = 40;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0)
      return os_fail(errno);
    if (static_cast<std::size_t>(n) == sizeof buf)
      return os_fail(ENAMETOOLONG);
    std::string target(buf, static_cast<std::size_t>(n));
    path = target.starts_with('/') ? target : parent_of(path) + "/" + target;
  }
  return os_fail(ELOOP);
}

// link_target() of a path the kernel can follow: the kernel counts every link
// of one lookup, those in the folder parts too, where link_target sees only
// the last name's chain. A path the kernel gives up on (ELOOP) is refused, so
// that no save goes where no read can reach.
Result<std::string> reachable_link_target(const std::string &path) {
  Fd probe(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (probe.get() < 0 && errno == ELOOP)
    return os_fail(ELOOP);
  return link_target(path);
}

std::string_view last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_temp_of(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kTempMark.size() + kTempDigits || !name.starts_with(base) ||
      name.substr(base.size(), kTempMark.size()) != kTempMark)
    return false;
  auto digits = name.substr(base.size() + kTempMark.size());
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in `dirfd` is still the file `fd` holds open.
bool still_named(int dirfd, const char *name, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
         ::fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
}

// Temp files beside `target` that no live write owns: a write holds an
// exclusive lock on its temp file from just after making it until after its
// rename, and the system drops the lock when the writer dies, however it
// dies. A file whose lock this sweep gets is left over; one it cannot lock,
// or cannot open to try, is kept.
void remove_stale_temps(const std::string &target) {
  const std::string dir = parent_of(target);
  const std::string_view base = last_name(target);
  auto listing = DirListing::open(dir);
  Fd dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!listing || dirfd.get() < 0)
    return;
  while (auto e = listing->next()) {
    if (e->kind != EntryKind::regular || !is_temp_of(e->name, base))
      continue;
    const char *name = e->name.c_str();
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(::openat(dirfd.get(), name, O_RDONLY | flags));
    if (fd.get() < 0 && errno == EACCES)
      fd = Fd(::openat(dirfd.get(), name, O_WRONLY | flags));
    // Held until the name is gone, so that no write can take it meanwhile.
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        still_named(dirfd.get(), name, fd.get()))
      ::unlinkat(dirfd.get(), name, 0);
  }
}

// A new temp file beside `target`, locked (see remove_stale_temps).
struct TempFile {
  std::string path;
  Fd fd;
};

// The error is the system's error number.
std::expected<TempFile, int> make_temp(const std::string &target, mode_t mode) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32]; // kTempMark and kTempDigits hex digits
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
    std::string temp = target + suffix;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
      if (errno == EEXIST)
        continue;
      return std::unexpected(errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        continue; // a sweep took it in the moment before the lock; it removes it
      return TempFile{std::move(temp), std::move(fd)}; // no locks here: unguarded
    }
    if (still_named(AT_FDCWD, temp.c_str(), fd.get()))
      return TempFile{std::move(temp), std::move(fd)};
    // Swept before the lock was ours: try another name.
  }
  return std::unexpected(EEXIST);
}

// SIGPIPE held back on this thread while it writes, so that a reader that
// closes its end makes the write fail with EPIPE instead of ending the
// program; a SIGPIPE the write raised is taken back before the thread's
// mask is restored. One that was waiting already is left for its owner.
class PipeSignalHeld {
public:
  PipeSignalHeld() {
    ::sigemptyset(&pipe_);
    ::sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  PipeSignalHeld(const PipeSignalHeld &) = delete;
  PipeSignalHeld &operator=(const PipeSignalHeld &) = delete;

  // After EPIPE: the signal the failed write raised.
  void take_raised() {
    if (was_pending_)
      return;
    const timespec now{};
    while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

std::string taken_text(std::size_t done, std::size_t total) {
  return "Only " + std::to_string(done) + " of " + std::to_string(total) + " bytes were taken";
}

// The longest a save into a pipe or device may take, in seconds.
constexpr int kWholeWriteS = 10;

struct WriteBounds {
  int stall_ms; // how long the output may take nothing; -1: for ever
  std::optional<std::chrono::steady_clock::time_point> until; // the whole write's end
};

// write() until every byte is in; a write the system interrupts is retried.
// A descriptor that does not wait (a pipe or device opened without waiting)
// is waited for with poll while it takes nothing, up to the stall bound at a
// time and until the end of the whole write. A stall with nothing written is
// the system's "Resource temporarily unavailable"; one part-way says so, as
// does a reader that closes the pipe part-way.
Result<void> write_waiting(int fd, std::string_view data, WriteBounds bounds) {
  PipeSignalHeld quiet;
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EPIPE) {
      quiet.take_raised();
      if (done == 0)
        return os_fail(EPIPE);
      return fail(taken_text(done, data.size()) + ", then the reader closed the pipe.");
    }
    if (n < 0 && errno == EAGAIN) {
      int wait_ms = bounds.stall_ms;
      bool at_end = false;
      if (bounds.until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              *bounds.until - std::chrono::steady_clock::now())
                              .count();
        at_end = left <= wait_ms;
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
      }
      pollfd room{fd, POLLOUT, 0};
      int ready = ::poll(&room, 1, wait_ms);
      if (ready < 0 && errno != EINTR)
        return os_fail(errno);
      if (ready == 0 && done == 0)
        return os_fail(EAGAIN);
      if (ready == 0 && at_end)
        return fail(taken_text(done, data.size()) + " in the " + std::to_string(kWholeWriteS) +
                    " s a save may take.");
      if (ready == 0)
        return fail(taken_text(done, data.size()) + ", then nothing for " +
                    std::to_string(bounds.stall_ms / 1000) + " s.");
      continue;
    }
    if (n < 0)
      return os_fail(errno);
    if (n == 0)
      return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// How long a pipe or device may take nothing before a save into it fails,
// and how long the whole save into it may take: a reader that takes a
// little now and then must not hold the window for ever.
constexpr int kStallMs = 2000;

WriteBounds save_bounds() {
  return {kStallMs, std::chrono::steady_clock::now() + std::chrono::seconds(kWholeWriteS)};
}

Result<void> write_all(int fd, std::string_view data) {
  return write_waiting(fd, data, save_bounds());
}

// Into a named pipe, the text goes whole or not at all where the pipe can
// hold it: its room is raised to the text's length where the system allows,
// and the text is written once the pipe has that room free (the bytes
// waiting in it, by FIONREAD, rounded up to whole pages with one to spare).
// A text no pipe here can hold is written as into a device, and a failure
// part-way says how much went in.
Result<void> write_into_pipe(int fd, std::string_view data) {
  const auto bounds = save_bounds();
  const long page = ::sysconf(_SC_PAGESIZE);
  auto pages = [page](std::size_t bytes) { return (bytes + page - 1) / page; };
  const std::size_t wanted = (pages(data.size()) + 1) * page;
  int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  if (capacity >= 0 && static_cast<std::size_t>(capacity) < wanted && wanted <= INT_MAX)
    if (int raised = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(wanted)); raised > 0)
      capacity = raised;
  if (capacity < 0 || static_cast<std::size_t>(capacity) < wanted)
    return write_waiting(fd, data, bounds);
  auto last_change = std::chrono::steady_clock::now();
  int last_queued = -1;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0)
      return os_fail(errno);
    if ((pages(static_cast<std::size_t>(queued)) + 1) * page + pages(data.size()) * page <=
        static_cast<std::size_t>(capacity))
      return write_waiting(fd, data, bounds);
    const auto now = std::chrono::steady_clock::now();
    if (queued != last_queued)
      last_change = now;
    last_queued = queued;
    if (now - last_change >= std::chrono::milliseconds(kStallMs) || now >= *bounds.until)
      return os_fail(EAGAIN); // nothing of it written
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// write_all() at `offset`.
Result<void> write_all_at(int fd, std::string_view data, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return os_fail(errno);
  return write_all(fd, data);
}

// The plain whole-file write, through `fd`, which holds the regular file
// open at its start: written over, then cut to the new length and flushed.
// No crash during the overwrite itself can be made safe this way; every step
// before and after it can, with `pad`:
// - a text longer than the file first grows the file with `pad` bytes past
//   its old end (the old record followed by white space is still the old
//   record), flushed; a growth that fails (a full disk, a file size limit)
//   is cut back to the old length and fails the save, the old text intact;
// - a text shorter than the file is written padded to the file's length and
//   flushed before the cut.
// Two programs doing the same at once would mix their texts, and a reader
// would see the file part written, so it waits up to a second for an
// exclusive lock on the file, which such a write holds (as does a save whose
// temp file was just renamed to it) and readers match with a shared one; no
// longer, as the lock is only advice.
Result<void> write_in_place(int fd, std::string_view data, std::optional<Padding> pad) {
  lock_within_a_second(fd, LOCK_EX);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return os_fail(errno);
  std::string padded;
  const auto old_size = static_cast<std::uint64_t>(st.st_size);
  if (pad && old_size > data.size() && old_size <= pad->up_to) {
    padded.reserve(static_cast<std::size_t>(old_size));
    padded.append(data);
    padded.resize(static_cast<std::size_t>(old_size), pad->byte);
  }
  const std::string_view text = padded.empty() ? data : std::string_view(padded);
  // Room for the whole text first, where the file system can promise it.
  if (!text.empty() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return os_fail(errno);
  if (pad && data.size() > old_size) {
    const std::string growth(static_cast<std::size_t>(data.size() - old_size), pad->byte);
    auto grown = write_all_at(fd, growth, old_size);
    if (grown && ::fdatasync(fd) != 0)
      grown = os_fail(errno);
    if (!grown) {
      // What did go in is white space after the old record; cut it back.
      if (::ftruncate(fd, static_cast<off_t>(old_size)) == 0)
        ::fsync(fd);
      return grown;
    }
  }
  if (auto written = write_all_at(fd, text, 0); !written)
    return written;
  if (!padded.empty() && ::fdatasync(fd) != 0)
    return os_fail(errno);
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0 || ::fsync(fd) != 0)
    return os_fail(errno);
  return {};
}

bool denied(int err) { return err == EACCES || err == EPERM; }

// A rename over `target` that fails for what the file is, not for the text:
// no access, or a file that is a mount point of its own (a bind-mounted
// file: EBUSY, or EXDEV) and so can only be written in place.
bool write_in_place_instead(int err) { return denied(err) || err == EBUSY || err == EXDEV; }

} // namespace

Result<void> write_file_atomic(const std::string &path, std::string_view data,
                               std::optional<Padding> pad) {
  if (has_nul(path))
    return os_fail(EINVAL);
  auto target_name = reachable_link_target(path);
  if (!target_name)
    return fail(target_name.error());
  const std::string &target = *target_name;

  // The rename would replace a file that may not be written, so an existing
  // one is opened for writing first (not truncated).
  Fd existing(open_waiting_for_lease(target, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  struct stat old {};
  if (existing.get() < 0) {
    if (errno != ENOENT)
      return os_fail(errno); // a pipe without a reader fails here at once
  } else if (::fstat(existing.get(), &old) != 0) {
    return os_fail(errno);
  } else if (!S_ISREG(old.st_mode)) {
    // A device or a pipe with a reader takes the text; the node stays.
    if (S_ISFIFO(old.st_mode))
      return write_into_pipe(existing.get(), data);
    return write_all(existing.get(), data);
  }
  const bool replacing = existing.get() >= 0;
  remove_stale_temps(target);

  // A new file as the umask allows; a replacement private until it has the
  // old file's mode.
  auto temp = make_temp(target, replacing ? 0600 : 0666);
  if (!temp) {
    if (replacing && denied(temp.error()))
      return write_in_place(existing.get(), data, pad);
    return os_fail(temp.error());
  }
  const int fd = temp->fd.get();
  auto give_up = [&](Result<void> why) {
    ::unlink(temp->path.c_str());
    return why;
  };
  // The replacement keeps the old file's owner (only root may give a file
  // away: anyone else's replacement is theirs) and permission bits.
  if (replacing) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
      return give_up(os_fail(errno));
    if (::fchmod(fd, old.st_mode & 0777) != 0)
      return give_up(os_fail(errno));
  }
  if (auto written = write_all(fd, data); !written)
    return give_up(written);
  if (::fsync(fd) != 0)
    return give_up(os_fail(errno));
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    int err = errno;
    // Another user's file in a sticky folder may be written but not
    // replaced; nor may a file that is a mount point.
    if (replacing && write_in_place_instead(err))
      return give_up(write_in_place(existing.get(), data, pad));
    return give_up(os_fail(err));
  }
  // Make the rename itself durable; the content already is. The temp file's
  // lock goes when it closes, after this.
  Fd dir(::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0)
    ::fsync(dir.get());
  return {};
}

Result<void> write_stdout(std::string_view data) {
  return write_waiting(STDOUT_FILENO, data, {-1, std::nullopt});
}

Result<void> rename_no_replace(const std::string &from, const std::string &to) {
  if (has_nul(from) || has_nul(to))
    return os_fail(EINVAL);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return os_fail(errno);
  return {};
}

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

struct DirListing::Impl {
  std::unique_ptr<DIR, DirCloser> dir;
  bool ended = false;
};

DirListing::DirListing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirListing::DirListing(DirListing &&) noexcept = default;
DirListing &DirListing::operator=(DirListing &&) noexcept = default;
DirListing::~DirListing() = default;

Result<DirListing> DirListing::open(const std::string &path) {
  if (has_nul(path))
    return os_fail(ENOENT);
  auto impl = std::make_unique<Impl>();
  impl->dir.reset(::opendir(path.c_str()));
  if (!impl->dir)
    return os_fail(errno);
  return DirListing(std::move(impl));
}

Result<DirListing> DirListing::adopt(int raw) {
  Fd fd(raw);
  if (fd.get() < 0)
    return os_fail(errno);
  auto impl = std::make_unique<Impl>();
  impl->dir.reset(::fdopendir(fd.get()));
  if (!impl->dir)
    return os_fail(errno);
  fd.release(); // the listing owns it now
  return DirListing(std::move(impl));
}

std::optional<DirEntry> DirListing::next() {
  while (!impl_->ended) {
    errno = 0;
    dirent *ent = ::readdir(impl_->dir.get());
    if (!ent) {
      impl_->ended = true; // the end, or a failure that ends the listing
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(impl_->dir.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        continue; // removed since the folder was read: it is no longer there
      impl_->ended = true;
      break;
    }
    DirEntry e;
    e.name = name;
    e.kind = kind_of(st.st_mode);
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtime_seconds = st.st_mtim.tv_sec;
    return e;
  }
  return std::nullopt;
}

} // namespace tolvi::fs
