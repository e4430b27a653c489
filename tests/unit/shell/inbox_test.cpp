// The Inbox: the folder from the settings, the path guard, the listing, the
// read and the move into "Imported", on a real folder per test.
#include "shell/inbox.h"

#include "base/base64.h"
#include "platform/fs/file_system.h"
#include "shell/settings.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::shell;
using namespace tolvi::testing;

namespace {

constexpr std::int64_t kOld = 1'600'000'000; // a write time well in the past

class Inbox : public TempHome {
protected:
  void SetUp() override {
    TempHome::SetUp();
    inbox = stdfs::canonical(root_) / "In box";
    stdfs::create_directory(inbox);
    use_inbox(inbox.string());
  }

  void use_inbox(const std::string &text) {
    Settings s;
    s.inbox_folder = text;
    ASSERT_TRUE(save_settings(app, s));
  }

  stdfs::path add(const std::string &name, const std::string &content = "%PDF",
                  std::int64_t mtime = kOld) {
    auto p = inbox / name;
    write_file(p, content);
    set_mtime(p, mtime);
    return p;
  }

  std::vector<std::string> listed_names(const SecondsClock &clock = system_seconds) {
    auto entries = list_inbox(app, clock);
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::string> names;
    for (auto &e : entries.value_or(std::vector<InboxEntry>{}))
      names.push_back(e.name);
    return names;
  }

  fs::AppHandle app;
  stdfs::path inbox;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

} // namespace

TEST_F(Inbox, FolderFromTheSettings) {
  EXPECT_EQ(inbox_folder(app).value(), inbox.string());
  // Other spellings of the same folder resolve to the same text.
  stdfs::create_directory_symlink(inbox, root_ / "link");
  for (auto text : {inbox.string() + "/", inbox.string() + "//.", (root_ / "link").string(),
                    (inbox / ".." / "In box").string()}) {
    use_inbox(text);
    EXPECT_EQ(inbox_folder(app).value(), inbox.string()) << text;
  }

  struct Case {
    std::string text;
    const char *error;
  } cases[] = {
      {"", "No Inbox folder is set. Run the setup again."},
      {"   ", "The Inbox folder was not found. Run the setup again."},
      {(root_ / "gone").string(), "The Inbox folder was not found. Run the setup again."},
      {inbox.string() + std::string("\0x", 2),
       "The Inbox folder was not found. Run the setup again."},
  };
  for (const auto &c : cases) {
    use_inbox(c.text);
    EXPECT_EQ(inbox_folder(app).error(), c.error) << c.text;
  }
  stdfs::remove(settings_file());
  EXPECT_EQ(inbox_folder(app).error(), "No Inbox folder is set. Run the setup again.");
}

TEST_F(Inbox, GuardAcceptsOnlyWhatLiesDirectlyInTheFolder) {
  auto scan = add("scan.pdf");
  stdfs::create_directories(inbox / "Imported" / "deeper");
  write_file(inbox / "Imported" / "old.pdf", "x");
  write_file(inbox / "Imported" / "deeper" / "older.pdf", "x");
  write_file(root_ / "outside.pdf", "x");
  stdfs::create_symlink(root_ / "outside.pdf", inbox / "escape.pdf");
  stdfs::create_symlink(scan, inbox / "alias.pdf");

  const std::string in = inbox.string();
  const std::string ok = scan.string();
  struct Case {
    std::string path;
    std::string result; // the resolved path, or the error
  } cases[] = {
      {ok, ok},
      {in + "//scan.pdf", ok},
      {in + "/./scan.pdf", ok},
      {in + "/Imported/../scan.pdf", ok},
      {in + "/alias.pdf", ok}, // a link to a file in the Inbox resolves to it
      {in + "/Imported", in + "/Imported"},
      {in + "/Imported/old.pdf", "That file is not in your Inbox folder."},
      {in + "/Imported/deeper/older.pdf", "That file is not in your Inbox folder."},
      {in + "/../outside.pdf", "That file is not in your Inbox folder."},
      {in + "/escape.pdf", "That file is not in your Inbox folder."},
      {in, "That file is not in your Inbox folder."},
      {"/", "That file is not in your Inbox folder."},
      {in + "/SCAN.pdf", "File not found."},
      {in + "/missing.pdf", "File not found."},
      {"", "File not found."},
      {ok + std::string("\0", 1), "File not found."},
      {"scan.pdf", "File not found."}, // relative to the current folder, not the Inbox
  };
  for (const auto &c : cases) {
    auto r = check_in_inbox(in, c.path);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.path;
  }

  // A relative path is taken from the process's current folder.
  auto cwd = stdfs::current_path();
  stdfs::current_path(inbox);
  auto relative = check_in_inbox(in, "scan.pdf");
  stdfs::current_path(inbox / "Imported");
  auto relative_up = check_in_inbox(in, "../scan.pdf");
  auto relative_here = check_in_inbox(in, "old.pdf");
  stdfs::current_path(cwd);
  EXPECT_EQ(relative.value(), ok);
  EXPECT_EQ(relative_up.value(), ok);
  EXPECT_EQ(relative_here.error(), "That file is not in your Inbox folder.");

  // An Inbox at the root of the file system: a file directly in it passes.
  EXPECT_EQ(check_in_inbox("/", "/tmp").value(), "/tmp");
}

TEST_F(Inbox, ListsOnlyOldEnoughScanFilesOldestFirst) {
  for (auto name :
       {"scan.PDF", "Scan.Tiff", "a.jpeg", "b.png", "c.jpg", "d.tif", "..e.pdf", "x.y.pdf"})
    add(name);
  for (auto name : {"scan.pdf.part", "scan.", "photo.heic", ".pdf", "pdf", "readme"})
    add(name);
  stdfs::create_directories(inbox / "Imported");
  write_file(inbox / "Imported" / "done.pdf", "x");
  stdfs::create_directories(inbox / "folder.pdf");
  write_file(root_ / "target.pdf", "x");
  set_mtime(root_ / "target.pdf", kOld);
  stdfs::create_symlink(root_ / "target.pdf", inbox / "link.pdf");

  EXPECT_EQ(sorted(listed_names()), sorted({"scan.PDF", "Scan.Tiff", "a.jpeg", "b.png", "c.jpg",
                                            "d.tif", "..e.pdf", "x.y.pdf"}));
}

TEST_F(Inbox, EntryFieldsAndTheReplyText) {
  add("b \"q\".pdf", "12345", kOld + 10);
  add("a.pdf", "", kOld);
  auto entries = list_inbox(app).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (InboxEntry{"a.pdf", (inbox / "a.pdf").string(), 0, kOld}));
  EXPECT_EQ(entries[1],
            (InboxEntry{"b \"q\".pdf", (inbox / "b \"q\".pdf").string(), 5, kOld + 10}));
  EXPECT_EQ(write_inbox_list_json(entries),
            "[{\"name\":\"a.pdf\",\"path\":\"" + inbox.string() +
                "/a.pdf\",\"size\":0,\"modified\":1600000000},{\"name\":\"b \\\"q\\\".pdf\","
                "\"path\":\"" +
                inbox.string() + "/b \\\"q\\\".pdf\",\"size\":5,\"modified\":1600000010}]");
  EXPECT_EQ(write_inbox_list_json({}), "[]");
  // Every listed path passes the guard unchanged.
  for (auto &e : entries)
    EXPECT_EQ(check_in_inbox(inbox.string(), e.path).value(), e.path);
}

TEST_F(Inbox, AgeRuleInWholeSecondsWithTheClockReadPerEntry) {
  add("written.pdf", "x", 1000);
  add("future.pdf", "x", 5000);
  add("ancient.pdf", "x", -86400 * 365); // 1969
  add("skip.txt", "x", 1000);
  stdfs::create_directory(inbox / "sub.pdf");

  int reads = 0;
  auto at = [&](std::int64_t t) {
    return [&reads, t] {
      ++reads;
      return t;
    };
  };
  EXPECT_EQ(sorted(listed_names(at(1002))), (std::vector<std::string>{"ancient.pdf"}));
  EXPECT_EQ(reads, 3); // once for each candidate, not for the folder or the text file
  EXPECT_EQ(listed_names(at(1003)), (std::vector<std::string>{"ancient.pdf", "written.pdf"}));
  EXPECT_EQ(listed_names(at(5002)), (std::vector<std::string>{"ancient.pdf", "written.pdf"}));
  EXPECT_EQ(listed_names(at(5003)),
            (std::vector<std::string>{"ancient.pdf", "written.pdf", "future.pdf"}));
  EXPECT_TRUE(listed_names(at(-1)).empty()); // a clock before 1970 lets nothing through

  auto entries = list_inbox(app, at(5003)).value();
  EXPECT_EQ(entries[0].modified, 0u);

  // A clock that moves on during the listing: each entry is judged by its
  // own reading.
  std::int64_t t = 1000;
  auto passing = listed_names([&] { return t += 3; });
  EXPECT_EQ(passing.size(), 2u); // 1003 lets "written" through, 1006 "ancient"; "future" never

  // With the real clock: a file just written waits for its 3 seconds.
  add("fresh.pdf", "x", seconds_now());
  auto real = listed_names();
  EXPECT_EQ(std::count(real.begin(), real.end(), "fresh.pdf"), 0);
}

TEST_F(Inbox, SortIsStableByModified) {
  std::vector<InboxEntry> v = {{"c", "", 0, 5}, {"a", "", 0, 3}, {"b", "", 0, 5},
                               {"d", "", 0, 3}, {"e", "", 0, 0}, {"f", "", 0, 5}};
  sort_inbox_entries(v);
  std::string order;
  for (auto &e : v)
    order += e.name;
  EXPECT_EQ(order, "eadcbf");

  // Files with the same time keep the order in which the folder lists them.
  for (int i = 0; i < 20; ++i)
    add("same" + std::to_string(i) + ".pdf", "x", kOld);
  add("first.pdf", "x", kOld - 1);
  std::vector<std::string> folder_order = {"first.pdf"};
  auto listing = fs::DirListing::open(inbox.string());
  while (auto e = listing->next())
    if (e->name != "first.pdf")
      folder_order.push_back(e->name);
  EXPECT_EQ(listed_names(), folder_order);
}

TEST_F(Inbox, ListingFailuresAndOddNames) {
  EXPECT_TRUE(listed_names().empty());
  stdfs::create_directory(inbox / "Imported");
  EXPECT_TRUE(listed_names().empty());

  // A name that is not UTF-8 is shown with U+FFFD, and that path names no file.
  add("bad\xff.pdf");
  auto entries = list_inbox(app).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "bad\uFFFD.pdf");
  EXPECT_EQ(entries[0].path, inbox.string() + "/bad\uFFFD.pdf");
  EXPECT_EQ(read_inbox_file(app, entries[0].path).error(), "File not found.");
  EXPECT_EQ(mark_imported(app, entries[0].path).error(), "File not found.");

  auto file = add("not-a-folder.pdf");
  use_inbox(file.string());
  EXPECT_EQ(list_inbox(app).error(), "Not a directory (os error 20)");
}

TEST_F(Inbox, ReadGivesBase64AsAJsonString) {
  auto small = add("scan.pdf", "foobar");
  EXPECT_EQ(read_inbox_file(app, small.string()).value(), "\"Zm9vYmFy\"");
  auto empty = add("empty.pdf", "");
  EXPECT_EQ(read_inbox_file(app, empty.string()).value(), "\"\"");
  stdfs::create_directory(inbox / "folder");
  EXPECT_EQ(read_inbox_file(app, (inbox / "folder").string()).error(),
            "Is a directory (os error 21)");
  EXPECT_EQ(read_inbox_file(app, (root_ / "x").string()).error(), "File not found.");
  // The Inbox named through a link: the read looks the name up in the
  // resolved folder.
  stdfs::create_directory_symlink(inbox, root_ / "link");
  use_inbox((root_ / "link").string());
  EXPECT_EQ(read_inbox_file(app, (root_ / "link" / "scan.pdf").string()).value(), "\"Zm9vYmFy\"");
  use_inbox("");
  EXPECT_EQ(read_inbox_file(app, small.string()).error(),
            "No Inbox folder is set. Run the setup again.");
}

TEST_F(Inbox, ReadOfALargeFileMatchesTheEncoderInEveryStretch) {
  // Large files are read by several threads; odd sizes leave stretch ends
  // and the padding where they must not go wrong.
  for (std::size_t size : {std::size_t(9 << 20) + 1, std::size_t(10 << 20) + 2}) {
    std::string data(size, '\0');
    std::mt19937_64 gen(size);
    for (auto &c : data)
      c = static_cast<char>(gen());
    auto p = add("big.tif", data);
    auto text = read_inbox_file(app, p.string());
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(*text == "\"" + base64_encode(data) + "\"") << size;
  }
}

TEST_F(Inbox, ReadSizeLimitAtTheBoundary) {
  auto at_limit = add("limit.pdf", "");
  stdfs::resize_file(at_limit, kInboxFileLimit); // sparse: quick to make
  auto text = read_inbox_file(app, at_limit.string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), 139'810'136u + 2);
  EXPECT_EQ(text->substr(0, 5), "\"AAAA");
  EXPECT_EQ(text->substr(text->size() - 5), "AA==\""); // 104,857,600 = 3n + 1

  auto over = add("over.pdf", "");
  stdfs::resize_file(over, kInboxFileLimit + 1);
  EXPECT_EQ(read_inbox_file(app, over.string()).error(), "That file is larger than 100 MB.");
}

TEST_F(Inbox, SizeTestIsAStatusQueryMadeBeforeTheRead) {
  // A file that may not be read: one over the limit is refused for its size,
  // one within it for the read.
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string answer;
  } cases[] = {
      {"locked-big.pdf", kInboxFileLimit + 1, "That file is larger than 100 MB."},
      {"locked-small.pdf", 10, "Permission denied (os error 13)"},
  };
  for (auto &c : cases)
    stdfs::resize_file(add(c.name, ""), c.size);
  // Everything on the way stays open to the unprivileged user the check runs as.
  for (auto &e : stdfs::recursive_directory_iterator(root_))
    stdfs::permissions(e.path(), stdfs::perms::others_read | stdfs::perms::others_exec,
                       stdfs::perm_options::add);
  stdfs::permissions(root_, stdfs::perms::others_read | stdfs::perms::others_exec,
                     stdfs::perm_options::add);
  for (auto &c : cases)
    stdfs::permissions(inbox / c.name, stdfs::perms::none);

  for (auto &c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Root may open any file: drop to "nobody" first.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(77);
      auto r = read_inbox_file(app, (inbox / c.name).string());
      std::string text = r ? "read" : r.error();
      ssize_t n = ::write(fds[1], text.data(), text.size());
      ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
      GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, c.answer) << c.name;
  }
}

TEST_F(Inbox, ReadHoldsAFileThatIsLargerThanItsSizeToTheLimit) {
  // Files in /proc report size 0 and hold more: the read itself must keep
  // to the limit.
  auto whole = fs::read_file("/proc/self/maps");
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 100u);
  auto capped = fs::read_file("/proc/self/maps", 100);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "The file is larger than the limit.");
  EXPECT_TRUE(fs::read_file("/proc/self/maps", whole->size() + 4096));

  // A named pipe nobody writes to does not hold the caller.
  auto fifo = inbox / "pipe.pdf";
  ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
  EXPECT_EQ(read_inbox_file(app, fifo.string()).error(), "File not found.");
}

namespace {

// A writer for a file that a scanner is still filling: 4 KiB every 0.5 ms,
// bytes that tell their own offset, for at most `limit` bytes or 20 s.
class GrowingFile {
public:
  static char byte_at(std::size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xff); }

  GrowingFile(const stdfs::path &p, std::size_t initial, std::size_t limit)
      : limit_(limit), content_(limit, '\0') {
    for (std::size_t i = 0; i < limit; ++i)
      content_[i] = byte_at(i);
    write_file(p, content_.substr(0, initial));
    fd_ = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    writer_ = std::thread([this, size = initial] {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (std::size_t at = size;
           !stop_ && at + 4096 <= limit_ && std::chrono::steady_clock::now() < until; at += 4096) {
        if (::write(fd_, content_.data() + at, 4096) != 4096)
          break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~GrowingFile() {
    stop_ = true;
    writer_.join();
    ::close(fd_);
  }

  // True when `text` is a JSON string holding the base64 of the file's first
  // bytes, at least `initial` of them. (Base64 needs no escapes in JSON.)
  ::testing::AssertionResult holds_a_prefix(const std::string &text, std::size_t initial) const {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"' || text.size() % 4 != 2)
      return ::testing::AssertionFailure() << "not base64 in quotes, " << text.size() << " bytes";
    std::size_t pad = text.ends_with("==\"") ? 2 : text.ends_with("=\"") ? 1 : 0;
    std::size_t n = (text.size() - 2) / 4 * 3 - pad;
    if (n < initial || n > limit_)
      return ::testing::AssertionFailure()
             << n << " bytes, not between " << initial << " and " << limit_;
    if (text != "\"" + base64_encode(std::string_view(content_).substr(0, n)) + "\"")
      return ::testing::AssertionFailure() << "not the file's first " << n << " bytes";
    return ::testing::AssertionSuccess();
  }

private:
  std::size_t limit_;
  std::string content_; // all it will ever hold
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

} // namespace

TEST_F(Inbox, ReadOfAGrowingFileIsTheBase64OfExactlyTheBytesRead) {
  // Read in order, and read by several threads and then again in order when
  // the size changed meanwhile.
  for (std::size_t initial : {std::size_t(4 << 20), std::size_t(9 << 20)}) {
    auto p = inbox / "growing.pdf";
    GrowingFile file(p, initial, initial + (16 << 20));
    for (int round = 0; round < 10; ++round) {
      auto text = read_inbox_file(app, p.string());
      ASSERT_TRUE(text) << text.error();
      EXPECT_TRUE(file.holds_a_prefix(*text, initial)) << initial << ", round " << round;
    }
  }
}

TEST_F(Inbox, ReadOfAFileGrowingPastTheLimitIsRefused) {
  // Just within the limit when the read starts; 2 MiB more soon after.
  auto p = inbox / "huge.tif";
  write_file(p, "");
  stdfs::resize_file(p, kInboxFileLimit - (1 << 20));
  std::thread grow([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stdfs::resize_file(p, kInboxFileLimit + (1 << 20));
  });
  auto text = read_inbox_file(app, p.string());
  grow.join();
  ASSERT_FALSE(text) << text->size() << " characters";
  EXPECT_EQ(text.error(), "That file is larger than 100 MB.");
}

namespace {

// A named pipe, held open by a writer that has written a record.
struct HeldPipe {
  explicit HeldPipe(const stdfs::path &p) {
    if (::mkfifo(p.c_str(), 0644) == 0)
      fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && ::write(fd, "{\"setupDone\":true}", 18) != 18)
      fd = -1;
  }
  ~HeldPipe() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd = -1;
};

// A Unix socket bound to `p`.
struct BoundSocket {
  explicit BoundSocket(const stdfs::path &p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.string().size() >= sizeof addr.sun_path)
      return;
    std::strcpy(addr.sun_path, p.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~BoundSocket() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd = -1;
};

} // namespace

class InboxOddEntries : public Inbox {
protected:
  // Each path command gives its answer at once and with little memory; an
  // entry that is not moved stays where it was.
  void expect_answers(const std::string &name, const std::string &read_answer = "File not found.",
                      const std::string &mark_answer = "File not found.") {
    const auto p = inbox / name;
    for (bool mark : {false, true}) {
      auto answer = in_child([&] {
        if (mark) {
          auto r = mark_imported(app, p.string());
          return r ? std::string("moved") : r.error();
        }
        auto r = read_inbox_file(app, p.string());
        return r ? "read: " + r->substr(0, 40) : r.error();
      });
      const char *command = mark ? "mark_imported" : "read_inbox_file";
      ASSERT_EQ(answer.how, ChildAnswer::answered) << command << " of " << name << " hung";
      EXPECT_EQ(answer.text, mark ? mark_answer : read_answer) << command << " of " << name;
      EXPECT_LT(answer.peak_kb, 16 << 10) << command << " of " << name;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st) == 0, mark_answer != "moved") << name;
  }
};

TEST_F(InboxOddEntries, PipesAndSocketsAreRefusedAtOnce) {
  HeldPipe held(inbox / "held.pdf");
  ASSERT_GE(held.fd, 0);
  ASSERT_EQ(::mkfifo((inbox / "unheld.pdf").c_str(), 0644), 0);
  BoundSocket socket(inbox / "socket.pdf");
  ASSERT_GE(socket.fd, 0);
  for (const char *name : {"held.pdf", "unheld.pdf", "socket.pdf"})
    expect_answers(name);
  EXPECT_TRUE(listed_names().empty()); // as the listing leaves them out
}

TEST_F(InboxOddEntries, ACharacterDeviceIsRefusedAtOnce) {
  // /dev/zero under a scan's name: endless bytes.
  if (::mknod((inbox / "zero.pdf").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  expect_answers("zero.pdf");
}

TEST_F(InboxOddEntries, AFolderNamedLikeAScanIsNotReadButMoves) {
  // The guard lets folders through: the read fails as the system has it,
  // the move takes the folder with its content.
  stdfs::create_directory(inbox / "pages.pdf");
  write_file(inbox / "pages.pdf" / "p1.pdf", "p1");
  expect_answers("pages.pdf", "Is a directory (os error 21)", "moved");
  EXPECT_EQ(read_file(inbox / "Imported" / "pages.pdf" / "p1.pdf"), "p1");
}

TEST_F(Inbox, MarkImportedMovesUnderAFreeName) {
  auto in = [&](const std::string &name) { return (inbox / name).string(); };
  add("scan.pdf", "one");
  ASSERT_TRUE(mark_imported(app, in("scan.pdf")));
  EXPECT_EQ(read_file(inbox / "Imported" / "scan.pdf"), "one");
  EXPECT_FALSE(stdfs::exists(inbox / "scan.pdf"));

  add("scan.pdf", "two");
  ASSERT_TRUE(mark_imported(app, in("scan.pdf")));
  EXPECT_EQ(read_file(inbox / "Imported" / "1-scan.pdf"), "two");
  add("scan.pdf", "three");
  ASSERT_TRUE(mark_imported(app, in("scan.pdf")));
  EXPECT_EQ(read_file(inbox / "Imported" / "2-scan.pdf"), "three");

  // The count starts at 1 on every call.
  stdfs::remove(inbox / "Imported" / "1-scan.pdf");
  add("scan.pdf", "four");
  ASSERT_TRUE(mark_imported(app, in("scan.pdf")));
  EXPECT_EQ(read_file(inbox / "Imported" / "1-scan.pdf"), "four");
  EXPECT_EQ(read_file(inbox / "Imported" / "scan.pdf"), "one");
  EXPECT_EQ(read_file(inbox / "Imported" / "2-scan.pdf"), "three");

  // A dangling link fails its status query, so its name counts as free; the
  // rename then refuses to replace it and the file stays where it was.
  stdfs::create_symlink(root_ / "nowhere", inbox / "Imported" / "3-scan.pdf");
  add("scan.pdf", "five");
  EXPECT_EQ(mark_imported(app, in("scan.pdf")).error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(inbox / "scan.pdf"), "five");
  EXPECT_TRUE(stdfs::is_symlink(inbox / "Imported" / "3-scan.pdf"));

  // Marking again what has left the Inbox.
  EXPECT_EQ(mark_imported(app, in("gone.pdf")).error(), "File not found.");
  EXPECT_EQ(read_inbox_file(app, (inbox / "Imported" / "scan.pdf").string()).error(),
            "That file is not in your Inbox folder.");
}

TEST_F(Inbox, MarkImportedFailures) {
  auto in = [&](const std::string &name) { return (inbox / name).string(); };
  // A file named "Imported" blocks the folder.
  write_file(inbox / "Imported", "keep");
  add("scan.pdf");
  EXPECT_EQ(mark_imported(app, in("scan.pdf")).error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(inbox / "Imported"), "keep");
  EXPECT_TRUE(stdfs::exists(inbox / "scan.pdf"));
  stdfs::remove(inbox / "Imported");

  // A folder directly in the Inbox moves like a file, with its content; the
  // Imported folder itself cannot move into itself and stays.
  stdfs::create_directory(inbox / "batch");
  write_file(inbox / "batch" / "p1.pdf", "p1");
  ASSERT_TRUE(mark_imported(app, in("batch")));
  EXPECT_EQ(read_file(inbox / "Imported" / "batch" / "p1.pdf"), "p1");
  EXPECT_EQ(mark_imported(app, in("Imported")).error(), "Invalid argument (os error 22)");
  EXPECT_TRUE(stdfs::is_directory(inbox / "Imported"));
}

TEST_F(Inbox, RenameNeverReplaces) {
  write_file(root_ / "a", "a");
  write_file(root_ / "b", "b");
  EXPECT_EQ(fs::rename_no_replace((root_ / "a").string(), (root_ / "b").string()).error(),
            "File exists (os error 17)");
  EXPECT_EQ(read_file(root_ / "a"), "a");
  EXPECT_EQ(read_file(root_ / "b"), "b");
}

TEST_F(Inbox, DefaultFolderInDocuments) {
  auto expect_folder = [&](const stdfs::path &p) {
    auto r = default_inbox_folder(app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, p.string());
    EXPECT_TRUE(stdfs::is_directory(p));
  };
  expect_folder(home / "Documents" / "Tolvi Scans");
  expect_folder(home / "Documents" / "Tolvi Scans"); // again: same text, nothing changes

  stdfs::create_directories(config);
  write_file(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
  expect_folder(home / "Dokumente" / "Tolvi Scans");
  write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (root_ / "net docs").string() +
                                            "\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
  expect_folder(root_ / "net docs" / "Tolvi Scans");

  write_file(config / "user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"" + (root_ / "blocked").string() + "\"\n");
  stdfs::create_directories(root_ / "blocked");
  write_file(root_ / "blocked" / "Tolvi Scans", "a file");
  EXPECT_EQ(default_inbox_folder(app).error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(root_ / "blocked" / "Tolvi Scans"), "a file");
}

namespace {

// Makes openat2 unknown to the calling thread and those it starts, as on a
// kernel before 5.6 (ENOSYS) or in a sandbox whose filter refuses the calls
// it does not know (EPERM). False where that cannot be done.
bool without_openat2(int err = ENOSYS) {
  return filter_syscalls({{SYS_openat2, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(err)}}) >= 0;
}

} // namespace

TEST_F(Inbox, TheCommandsWorkWhereOpenat2IsNotOffered) {
  // No openat2 in the kernel, or a sandbox that refuses it: the listing, the
  // read and the move take the walk without it.
  const std::string expected =
      "a.pdf\n\"" + base64_encode(std::string_view("scan bytes")) + "\"\nmoved";
  for (int err : {ENOSYS, EPERM}) {
    SCOPED_TRACE(std::strerror(err));
    stdfs::remove_all(inbox / "Imported");
    add("a.pdf", "scan bytes");
    auto answer = in_child([&] {
      if (!without_openat2(err))
        return std::string("no filter");
      std::string out;
      for (auto &name : listed_names())
        out += name + "\n";
      auto read = read_inbox_file(app, (inbox / "a.pdf").string());
      out += (read ? *read : read.error()) + "\n";
      auto moved = mark_imported(app, (inbox / "a.pdf").string());
      return out + (moved ? std::string("moved") : moved.error());
    });
    ASSERT_EQ(answer.how, ChildAnswer::answered);
    if (answer.text == "no filter")
      GTEST_SKIP() << "cannot hide openat2 here";
    EXPECT_EQ(answer.text, expected);
    EXPECT_EQ(read_file(inbox / "Imported" / "a.pdf"), "scan bytes");
  }
}

TEST_F(Inbox, ReadNeverAnswersAFileSwappedInFromOutside) {
  // Whoever may write into the Inbox exchanges a scan's name with a link to
  // the user's own file, over and over: the guard may see the scan and the
  // read the link. No answer may hold the outside file's bytes.
  add("x.pdf", "scan bytes");
  write_file(root_ / "secret.txt", "the user's own file");
  stdfs::create_symlink(root_ / "secret.txt", inbox / "swap");
  const std::string inside = "\"" + base64_encode(std::string_view("scan bytes")) + "\"";
  const std::string outside = base64_encode(std::string_view("the user's own file"));
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "without openat2" : "with openat2");
    auto answer = in_child(
        [&] {
          if (fallback && !without_openat2())
            return std::string("no filter");
          std::atomic<bool> stop{false};
          std::thread exchanger([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            const auto x = inbox / "x.pdf", swap = inbox / "swap";
            for (int i = 0; i < 10'000'000 && !stop && std::chrono::steady_clock::now() < until;
                 ++i)
              if (::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0)
                break;
          });
          int read = 0, leaked = 0, refused = 0;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          // The exchanger can win nearly every round on a busy machine: go on
          // past 400 reads until one came through, within the time bound.
          for (int i = 0;
               (i < 400 || read == 0) && i < 100'000 && std::chrono::steady_clock::now() < until;
               ++i) {
            auto r = read_inbox_file(app, (inbox / "x.pdf").string());
            if (!r)
              ++refused;
            else if (*r == inside)
              ++read;
            else if (r->find(outside) != std::string::npos)
              ++leaked;
          }
          stop = true;
          exchanger.join();
          return std::to_string(read) + " " + std::to_string(leaked) + " " +
                 std::to_string(refused);
        },
        20);
    ASSERT_EQ(answer.how, ChildAnswer::answered);
    if (answer.text == "no filter") {
      std::cout << "[  SKIPPED ] cannot hide openat2 here\n";
      continue;
    }
    int read = -1, leaked = -1, refused = -1;
    std::istringstream(answer.text) >> read >> leaked >> refused;
    std::cout << (fallback ? "without" : "with") << " openat2: " << read << " read, " << leaked
              << " outside, " << refused << " refused\n";
    EXPECT_EQ(leaked, 0) << "answers that held the outside file";
    EXPECT_GT(read, 0) << "no read came through";
  }
}

TEST_F(Inbox, MarkImportedRefusesAnImportedThatIsALink) {
  // Whoever may write into the Inbox can put a link there named "Imported":
  // a move through it would take the scan out of the Inbox.
  const auto elsewhere = root_ / "elsewhere";
  const std::string refused =
      "\"Imported\" in your Inbox folder is a link, not a folder. Make it a folder of its own.";
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a folder");
    stdfs::remove_all(elsewhere);
    if (!dangling)
      stdfs::create_directory(elsewhere);
    stdfs::remove(inbox / "Imported");
    stdfs::create_directory_symlink(elsewhere, inbox / "Imported");
    add("scan.pdf", "scan");
    EXPECT_EQ(mark_imported(app, (inbox / "scan.pdf").string()).error(), refused);
    EXPECT_EQ(read_file(inbox / "scan.pdf"), "scan");
    EXPECT_TRUE(stdfs::is_symlink(inbox / "Imported"));
    EXPECT_EQ(stdfs::exists(elsewhere) && !stdfs::is_empty(elsewhere), false);
  }
}

namespace {

#ifdef SYS_mkdir
constexpr long kMkdir = SYS_mkdir;
#else
constexpr long kMkdir = SYS_mkdirat; // no mkdir of its own here
#endif

// Runs on its own thread and answers the system calls a filter hands over
// (SECCOMP_RET_USER_NOTIF): the first whose path `when` picks runs `act`
// before it goes on; every call then goes on as asked. Lives as long as the
// process, which the filter binds for good.
void serve_calls(int listener, std::function<bool(long nr, std::string_view path)> when,
                 std::function<void()> act) {
  std::thread([=] {
    bool acted = false;
    for (;;) {
      seccomp_notif req{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
        if (errno == EINTR || errno == ENOENT)
          continue;
        return;
      }
      // The path argument, read in place: the caller is a thread of this
      // process, held until the answer.
      const int arg =
          req.data.nr == SYS_openat || req.data.nr == SYS_openat2 || req.data.nr == SYS_mkdirat ? 1
                                                                                                : 0;
      const auto *path = reinterpret_cast<const char *>(req.data.args[arg]);
      if (!acted && path && when(req.data.nr, path)) {
        act();
        acted = true;
      }
      seccomp_notif_resp resp{};
      resp.id = req.id;
      resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
    }
  }).detach();
}

} // namespace

TEST_F(Inbox, AnInboxSwappedForALinkAfterTheCheckGivesNothingFromElsewhere) {
  // The Inbox folder is exchanged with a link to another folder at the very
  // system call that comes after the guard: the move's making of "Imported",
  // the listing's and the read's opening of the folder. With and without
  // openat2, nothing of the other folder is listed, read or moved.
  struct Case {
    const char *command;
    bool at_mkdir; // the exchange comes at the making of "Imported", else at the folder's opening
  } cases[] = {{"mark_imported", true}, {"list_inbox", false}, {"read_inbox_file", false}};
  const std::string secret = base64_encode(std::string_view("outside"));
  int round = 0;
  for (bool fallback : {false, true}) {
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(c.command) + (fallback ? ", without openat2" : ", with openat2"));
      const auto base = stdfs::canonical(root_) / ("round" + std::to_string(round++));
      const auto in = base / "In box", outside = base / "outside", swap = base / "swap";
      stdfs::create_directories(in);
      stdfs::create_directories(outside / "Imported");
      write_file(in / "x.pdf", "inside");
      write_file(outside / "x.pdf", "outside");
      write_file(outside / "secret.pdf", "outside");
      for (auto &p : {in / "x.pdf", outside / "x.pdf", outside / "secret.pdf"})
        set_mtime(p, kOld);
      stdfs::create_directory_symlink(outside, swap);
      use_inbox(in.string());

      auto answer = in_child([&] {
        if (fallback && !without_openat2())
          return std::string("no filter");
        const std::vector<long> watched = {SYS_openat, SYS_openat2, SYS_mkdirat, kMkdir};
        std::vector<SyscallRule> rules;
        for (long nr : watched)
          rules.push_back({nr, SECCOMP_RET_USER_NOTIF});
        int listener = filter_syscalls(rules, true);
        if (listener < 0)
          return std::string("no filter");
        serve_calls(
            listener,
            [&](long nr, std::string_view path) {
              const bool mkdir = nr == kMkdir || nr == SYS_mkdirat;
              return c.at_mkdir ? mkdir && path.ends_with("Imported")
                                : !mkdir && (path == in.string() || path == "In box");
            },
            [&] { ::renameat2(AT_FDCWD, in.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE); });
        const std::string command = c.command;
        const std::string path = (in / "x.pdf").string();
        if (command == "mark_imported") {
          auto r = mark_imported(app, path);
          return r ? std::string("moved") : r.error();
        }
        if (command == "list_inbox") {
          auto r = list_inbox(app);
          return r ? write_inbox_list_json(*r) : r.error();
        }
        auto r = read_inbox_file(app, path);
        return r ? *r : r.error();
      });
      ASSERT_EQ(answer.how, ChildAnswer::answered);
      if (answer.text == "no filter") {
        std::cout << "[  SKIPPED ] cannot filter system calls here\n";
        continue;
      }
      std::cout << c.command << (fallback ? " without" : " with") << " openat2: " << answer.text
                << "\n";
      EXPECT_EQ(answer.text.find("secret"), std::string::npos) << "listed the other folder";
      EXPECT_EQ(answer.text.find(secret), std::string::npos) << "read the other folder";
      EXPECT_EQ(read_file(outside / "x.pdf"), "outside") << "moved a file of the other folder";
      EXPECT_TRUE(stdfs::is_empty(outside / "Imported")) << "moved into the other folder";
      // The real Inbox, wherever it is now, still has or has moved its own file.
      const auto real = stdfs::is_symlink(in) ? swap : in;
      EXPECT_TRUE(stdfs::exists(real / "x.pdf") || stdfs::exists(real / "Imported" / "x.pdf"));
    }
  }
}
