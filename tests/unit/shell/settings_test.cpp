// The settings store: the strict file reader, the two writers, the argument
// reader of save_settings and the file on disk.
#include "shell/settings.h"

#include "shell/inbox.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using nlohmann::json;
using namespace tolvi;
using namespace tolvi::shell;
using namespace tolvi::testing;

namespace {

std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

Settings all_set() { return {true, "Office MFP", "http://10.0.0.5/eSCL", "/home/u/Scans"}; }

} // namespace

TEST(ParseSettings, ReadsTheFieldsOrRefusesTheWholeText) {
  const Settings defaults;
  const Settings done{true, "", "", ""};
  struct Case {
    std::string text;
    std::optional<Settings> result; // nullopt: refused
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"\xEF\xBB\xBF{}", {}}, // byte-order mark
      {"{}", defaults},
      {" \n{ } \n\n", defaults},
      {R"({"setupDone":true})", done},
      {R"({"setupDone":true,"setupDone":false})", {}},
      {R"({"scannerName":"a","scannerName":"a"})", {}},
      {R"({"setupDone":"true"})", {}},
      {R"({"setupDone":1})", {}},
      {R"({"scannerName":null})", {}},
      {R"({"setupDone":true,"inboxFolder":null})", {}},
      {R"({"SetupDone":true})", defaults},
      {R"({"\u0073etupDone":true})", done},
      {R"({"setupDone":true}x)", {}},
      {R"({"setupDone":true},)", {}},
      {R"({"setupDone":true,})", {}},
      {R"({"setupDone":true "scannerName":"a"})", {}},
      {R"({setupDone:true})", {}},
      {R"({"setupDone":tru})", {}},
      {R"({"setupDone":truex})", {}},
      {R"("text")", {}},
      {"true", {}},
      {"null", {}},
      {"5", {}},
      {"[]", defaults},
      {R"([true,"a"])", Settings{true, "a", "", ""}},
      {R"([false,"a","b","c"])", Settings{false, "a", "b", "c"}},
      {R"([false,"a","b","c",1])", {}},
      {R"([true,])", {}},
      {R"(["true"])", {}},
      {R"([true,null])", {}},
      // Values of unknown keys: any well-formed JSON, then dropped.
      {R"({"x":[1,-0.5e+3,{"y":{}},[],"s",true,null],"setupDone":true})", done},
      {R"({"x":"\ud800","setupDone":true})", done}, // a lone surrogate is never made text
      {R"({"x":01,"setupDone":true})", {}},
      {R"({"x":1.,"setupDone":true})", {}},
      {R"({"x":.5,"setupDone":true})", {}},
      {R"({"x":[1,],"setupDone":true})", {}},
      {R"({"x":{"a"},"setupDone":true})", {}},
      {R"({"x":{"a":1,},"setupDone":true})", {}},
      {R"({"x":[1})", {}},
      {R"({"x":nul})", {}},
      {"{\"x\":\"a\tb\"}", {}}, // raw control character in a string
      {R"({"x":"\q"})", {}},
      {"{\"x\":" + nested(600) + ",\"scannerUrl\":\"u\"}", Settings{false, "", "u", ""}},
      {"{\"x\":" + nested(200000) + ",\"setupDone\":true}", done},
      {"{\"x\":" + nested(600).substr(1) + "}", {}},
      // Escapes in field values.
      {R"({"scannerName":"q\"b\\s\/t\tu\u0001é\u00e9\ud83d\ude00"})",
       Settings{false, "q\"b\\s/t\tu\x01\u00e9\u00e9\U0001F600", "", ""}},
      {R"({"scannerName":"\ud83d"})", {}},
      {R"({"scannerName":"\ude00"})", {}},
      {R"({"scannerName":"\ud83dx"})", {}},
  };
  for (const auto &c : cases) {
    auto r = parse_settings(c.text);
    std::string shown = c.text.substr(0, 80);
    if (c.result) {
      ASSERT_TRUE(r) << shown << ": " << r.error();
      EXPECT_EQ(*r, *c.result) << shown;
    } else {
      EXPECT_FALSE(r) << shown;
    }
  }
}

TEST(WriteSettings, CompactAndPrettyFormsWithExactEscaping) {
  Settings s{true, "Quote\" Back\\ Tab\t One\x01", "http://h/eSCL", "/home/ü/Scans"};
  EXPECT_EQ(write_settings_json(s),
            R"({"setupDone":true,"scannerName":"Quote\" Back\\ Tab\t One\u0001",)"
            R"("scannerUrl":"http://h/eSCL","inboxFolder":"/home/ü/Scans"})");
  EXPECT_EQ(write_settings_pretty(s),
            "{\n"
            "  \"setupDone\": true,\n"
            "  \"scannerName\": \"Quote\\\" Back\\\\ Tab\\t One\\u0001\",\n"
            "  \"scannerUrl\": \"http://h/eSCL\",\n"
            "  \"inboxFolder\": \"/home/ü/Scans\"\n"
            "}");
  EXPECT_EQ(write_settings_json(Settings{}),
            R"({"setupDone":false,"scannerName":"","scannerUrl":"","inboxFolder":""})");
  // Both forms read back unchanged.
  EXPECT_EQ(parse_settings(write_settings_json(s)).value(), s);
  EXPECT_EQ(parse_settings(write_settings_pretty(s)).value(), s);
}

TEST(SettingsFromValue, DecodesInAscendingKeyOrderWithExactTexts) {
  struct Case {
    const char *value;
    std::optional<Settings> result;
    const char *error;
  } cases[] = {
      {"{}", Settings{}, ""},
      {"[]", Settings{}, ""},
      {R"({"setupDone":true,"other":{"deep":[1]}})", Settings{true, "", "", ""}, ""},
      {R"([true,"n","u","f"])", Settings{true, "n", "u", "f"}, ""},
      {R"([true,"n"])", Settings{true, "n", "", ""}, ""},
      {"null", {}, "invalid type: null, expected struct Settings"},
      {"true", {}, "invalid type: boolean `true`, expected struct Settings"},
      {"5", {}, "invalid type: integer `5`, expected struct Settings"},
      {"2.5", {}, "invalid type: floating point `2.5`, expected struct Settings"},
      {R"("x")", {}, R"(invalid type: string "x", expected struct Settings)"},
      {R"({"setupDone":1,"inboxFolder":5})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"setupDone":1,"scannerUrl":5})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"setupDone":null})", {}, "invalid type: null, expected a boolean"},
      {R"({"setupDone":"true"})", {}, R"(invalid type: string "true", expected a boolean)"},
      {R"({"scannerName":[]})", {}, "invalid type: sequence, expected a string"},
      {R"([true,"a","b","c","d"])", {}, "invalid length 5, expected fewer elements in array"},
      {R"([1,"a","b","c","d"])", {}, "invalid type: integer `1`, expected a boolean"},
      {R"([true,{}])", {}, "invalid type: map, expected a string"},
  };
  for (const auto &c : cases) {
    auto r = settings_from_value(json::parse(c.value));
    if (c.result) {
      ASSERT_TRUE(r) << c.value << ": " << r.error();
      EXPECT_EQ(*r, *c.result) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), c.error) << c.value;
    }
  }
}

TEST(DecodeSettingsArg, FramesEveryRefusal) {
  CaughtCall probe;
  auto missing = decode_settings_arg(probe.make("save_settings", json::object()));
  EXPECT_EQ(missing.error(), "invalid args `settings` for command `save_settings`: command "
                             "save_settings missing required key settings");
  auto null = decode_settings_arg(probe.make("save_settings", json{{"settings", nullptr}}));
  EXPECT_EQ(null.error(), "invalid args `settings` for command `save_settings`: invalid type: "
                          "null, expected struct Settings");
  auto bytes = decode_settings_arg(probe.make("save_settings", std::vector<std::uint8_t>{1}));
  EXPECT_EQ(bytes.error(), "invalid args `settings` for command `save_settings`: command "
                           "save_settings expected a value for key settings but the IPC call "
                           "used a bytes payload");
  auto ok = decode_settings_arg(
      probe.make("save_settings", json{{"settings", {{"scannerUrl", "u"}, {"x", 1}}}}));
  EXPECT_EQ(ok.value(), (Settings{false, "", "u", ""}));
}

using SettingsStore = TempHome;

TEST_F(SettingsStore, MissingFileReadsAsDefaultsAndCreatesTheFolder) {
  EXPECT_EQ(load_settings(fs::AppHandle()), Settings{});
  EXPECT_TRUE(stdfs::is_directory(config / "app.tolvi.desktop"));
  EXPECT_FALSE(stdfs::exists(settings_file()));
}

TEST_F(SettingsStore, UnreadableContentReadsAsDefaults) {
  stdfs::create_directories(settings_file().parent_path());
  for (std::string bad : {std::string("{\"setupDone\":true,\"scannerName\":\"\xff\"}"),
                          std::string("\xEF\xBB\xBF{\"setupDone\":true}"),
                          std::string("{\"setupDone\":true,\"setupDone\":true}")}) {
    write_file(settings_file(), bad);
    EXPECT_EQ(load_settings(fs::AppHandle()), Settings{});
  }
  stdfs::remove(settings_file());
  stdfs::create_directory(settings_file()); // a folder of that name
  EXPECT_EQ(load_settings(fs::AppHandle()), Settings{});
}

TEST_F(SettingsStore, SaveWritesThePrettyFormAndTheNextReadSeesIt) {
  fs::AppHandle app;
  ASSERT_TRUE(save_settings(app, all_set()));
  EXPECT_EQ(read_file(settings_file()), write_settings_pretty(all_set()));
  EXPECT_EQ(load_settings(app), all_set());
  ASSERT_TRUE(save_settings(app, Settings{}));
  EXPECT_EQ(load_settings(app), Settings{});
  // Nothing but the settings file is left in the folder.
  int files = 0;
  for ([[maybe_unused]] auto &e : stdfs::directory_iterator(settings_file().parent_path()))
    ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsStore, FailuresAreTheOperatingSystemsText) {
  fs::AppHandle app;
  stdfs::create_directories(settings_file()); // a folder where the file belongs
  write_file(settings_file() / "keep", "x");
  auto r = save_settings(app, all_set());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(settings_file() / "keep"), "x");

  stdfs::remove_all(config);
  write_file(config, "not a folder");
  EXPECT_EQ(save_settings(app, all_set()).error(), "Not a directory (os error 20)");
  EXPECT_EQ(settings_path(app).error(), "Not a directory (os error 20)");
  EXPECT_EQ(load_settings(app), Settings{});
}

TEST_F(SettingsStore, ConfigHomeFallsBackToHomeWhenUnsetOrRelative) {
  for (const char *value : {"", "relative/dir"}) {
    ::setenv("XDG_CONFIG_HOME", value, 1);
    EXPECT_EQ(settings_path(fs::AppHandle()).value(),
              (home / ".config" / "app.tolvi.desktop" / "settings.json").string());
  }
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(fs::AppHandle().app_data_dir().value(), (home / ".config/app.tolvi.desktop").string());
  ::setenv("XDG_CONFIG_HOME", (root_ / "elsewhere").c_str(), 1);
  EXPECT_EQ(fs::AppHandle().app_data_dir().value(),
            (root_ / "elsewhere/app.tolvi.desktop").string());
}

TEST_F(SettingsStore, ANamedPipeOrDeviceReadsAsDefaultsAtOnce) {
  // A pipe that a writer holds open, with a record in it, would hold the
  // reader for ever; /dev/zero would never end.
  const std::string defaults = write_settings_json(Settings{});
  stdfs::create_directories(settings_file().parent_path());
  struct Case {
    const char *what;
    std::function<bool()> make;
  } cases[] = {
      {"pipe", [&] { return ::mkfifo(settings_file().c_str(), 0644) == 0; }},
      {"device",
       [&] { return ::mknod(settings_file().c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0; }},
  };
  for (auto &c : cases) {
    stdfs::remove(settings_file());
    if (!c.make()) {
      ASSERT_STREQ(c.what, "device") << std::strerror(errno); // the last case
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    int writer = ::open(settings_file().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    if (std::string_view(c.what) == "pipe") {
      ASSERT_EQ(::write(writer, "{\"setupDone\":true}", 18), 18);
    }
    auto answer = in_child([] { return write_settings_json(load_settings(fs::AppHandle())); });
    ::close(writer);
    ASSERT_EQ(answer.how, ChildAnswer::answered) << c.what << ": no answer";
    EXPECT_EQ(answer.text, defaults) << c.what;
  }
}

namespace {

// Owned by "nobody" when the test runs as root, so that a child running as
// nobody meets the modes as their owner.
void give_to_nobody(const stdfs::path &p) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0);
  }
}

stdfs::perms mode_of(const stdfs::path &p) {
  return stdfs::symlink_status(p).permissions() & stdfs::perms::mask;
}

} // namespace

TEST_F(SettingsStore, SaveMeetsTheModeOfTheFileItReplaces) {
  // Run as nobody, since root may write any file.
  using stdfs::perms;
  struct Case {
    perms mode;
    std::string answer; // "ok" or the error
  } cases[] = {
      {perms::owner_read | perms::group_read | perms::others_read,
       "Permission denied (os error 13)"},
      {perms::owner_read | perms::owner_write, "ok"},
      {perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, "ok"},
  };
  const std::string old_text = write_settings_pretty(Settings{true, "old", "", ""});
  for (auto &c : cases) {
    stdfs::create_directories(settings_file().parent_path());
    write_file(settings_file(), old_text);
    stdfs::permissions(settings_file(), c.mode);
    for (auto p = settings_file(); p != root_; p = p.parent_path())
      give_to_nobody(p);
    auto answer = in_child(
        [] {
          auto r = save_settings(fs::AppHandle(), all_set());
          return r ? std::string("ok") : r.error();
        },
        10, true);
    if (answer.how == ChildAnswer::no_user)
      GTEST_SKIP() << "cannot run as an unprivileged user";
    ASSERT_EQ(answer.how, ChildAnswer::answered);
    EXPECT_EQ(answer.text, c.answer);
    EXPECT_EQ(read_file(settings_file()),
              c.answer == "ok" ? write_settings_pretty(all_set()) : old_text);
    EXPECT_EQ(mode_of(settings_file()), c.mode);
    int files = 0;
    for ([[maybe_unused]] auto &e : stdfs::directory_iterator(settings_file().parent_path()))
      ++files;
    EXPECT_EQ(files, 1) << "a temp file was left";
  }
  // Root's save gives the file back to its owner.
  if (::geteuid() == 0) {
    ASSERT_TRUE(save_settings(fs::AppHandle(), Settings{}));
    struct stat st {};
    ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(mode_of(settings_file()), cases[2].mode);
  }
}

TEST_F(SettingsStore, SaveThroughASymbolicLinkWritesItsTarget) {
  fs::AppHandle app;
  const auto dir = settings_file().parent_path();
  const auto real = root_ / "dotfiles" / "tolvi.json";
  struct Case {
    const char *what;
    stdfs::path link_to;            // what settings.json points at
    std::vector<stdfs::path> links; // further links on the way, each to the next
  } cases[] = {
      {"absolute", real, {}},
      {"relative", stdfs::relative(real, dir), {}},
      {"dangling", real, {}},
      {"chain", dir / "hop.json", {real}},
  };
  for (auto &c : cases) {
    stdfs::remove_all(root_ / "dotfiles");
    stdfs::create_directories(root_ / "dotfiles");
    stdfs::create_directories(dir);
    stdfs::remove(settings_file());
    stdfs::remove(dir / "hop.json");
    if (std::string_view(c.what) != "dangling")
      write_file(real, "{}");
    stdfs::create_symlink(c.link_to, settings_file());
    if (!c.links.empty())
      stdfs::create_symlink(c.links[0], dir / "hop.json");

    ASSERT_TRUE(save_settings(app, all_set())) << c.what;
    EXPECT_TRUE(stdfs::is_symlink(settings_file())) << c.what;
    EXPECT_EQ(stdfs::read_symlink(settings_file()), c.link_to) << c.what;
    EXPECT_EQ(read_file(real), write_settings_pretty(all_set())) << c.what;
    EXPECT_EQ(load_settings(app), all_set()) << c.what;
    int beside = 0;
    for ([[maybe_unused]] auto &e : stdfs::directory_iterator(real.parent_path()))
      ++beside;
    EXPECT_EQ(beside, 1) << c.what << ": a temp file was left beside the target";
  }
}

TEST_F(SettingsStore, SaveRemovesItsOwnStaleTempFilesAndNothingElse) {
  // What a save killed part-way leaves: "settings.json.tmp-" and 8 hex
  // digits. Names that only look alike stay.
  fs::AppHandle app;
  const auto dir = settings_file().parent_path();
  stdfs::create_directories(dir);
  const std::vector<std::string> stale = {"settings.json.tmp-0123abcd",
                                          "settings.json.tmp-ffffffff"};
  const std::vector<std::string> others = {
      "settings.json.tmp-0123abc",  "settings.json.tmp-0123abcde", "settings.json.tmp-0123ABCD",
      "settings.json.tmp-0123abcg", "settings.json.tmp-0123abcd~", "xsettings.json.tmp-0123abcd",
      "other.json.tmp-0123abcd",    "settings.json.bak",           "notes.txt"};
  for (auto &name : stale)
    write_file(dir / name, "{\n  \"setupDone\": tr");
  for (auto &name : others)
    write_file(dir / name, "keep");
  stdfs::create_directory(dir / "settings.json.tmp-00000000"); // not a file
  stdfs::create_symlink(dir / "notes.txt", dir / "settings.json.tmp-11111111");

  ASSERT_TRUE(save_settings(app, all_set()));
  for (auto &name : stale)
    EXPECT_FALSE(stdfs::exists(dir / name)) << name;
  for (auto &name : others)
    EXPECT_EQ(read_file(dir / name), "keep") << name;
  EXPECT_TRUE(stdfs::is_directory(dir / "settings.json.tmp-00000000"));
  EXPECT_TRUE(stdfs::is_symlink(dir / "settings.json.tmp-11111111"));
  EXPECT_EQ(load_settings(app), all_set());
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> names_in(const stdfs::path &dir) {
  std::vector<std::string> names;
  for (auto &e : stdfs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string saved_or_error(const Settings &s) {
  auto r = save_settings(fs::AppHandle(), s);
  return r ? std::string("ok") : r.error();
}

} // namespace

TEST_F(SettingsStore, SaveIntoADeviceOrPipeWritesIntoItAndKeepsTheNode) {
  // Linking the settings file to a null device keeps a program from storing
  // settings; a save must write into the node, never replace it.
  const auto nodes = root_ / "nodes";
  const auto dir = settings_file().parent_path();
  const std::string text = write_settings_pretty(all_set());
  struct Case {
    const char *what;
    bool device;        // else a pipe
    bool linked;        // settings.json links to the node, else is the node
    int readers;        // pipe: 0 none, 1 one that reads, 2 one whose pipe is full
    std::string answer; // "ok" or the error
  } cases[] = {
      {"null device", true, false, 0, "ok"},
      {"link to a null device", true, true, 0, "ok"},
      {"pipe with a reader", false, false, 1, "ok"},
      {"link to a pipe with a reader", false, true, 1, "ok"},
      {"link to a pipe without a reader", false, true, 0, "No such device or address (os error 6)"},
      {"link to a full pipe", false, true, 2, "Resource temporarily unavailable (os error 11)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(nodes);
    stdfs::create_directories(nodes);
    stdfs::create_directories(dir);
    stdfs::remove(settings_file());
    const auto node = c.linked ? nodes / "sink" : settings_file();
    if (c.device) {
      if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::cout << "[  SKIPPED ] " << c.what
                  << ": cannot make a device node here: " << std::strerror(errno) << "\n";
        continue;
      }
    } else {
      ASSERT_EQ(::mkfifo(node.c_str(), 0644), 0) << std::strerror(errno);
    }
    if (c.linked)
      stdfs::create_symlink(node, settings_file());
    int reader = c.readers ? ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    int filler = -1;
    if (c.readers == 2) {
      filler = ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(filler, 0);
      const std::string block(4096, 'x');
      while (::write(filler, block.data(), block.size()) > 0) {
      }
    }

    auto answer = in_child([] { return saved_or_error(all_set()); });
    ASSERT_EQ(answer.how, ChildAnswer::answered) << "no answer";
    EXPECT_EQ(answer.text, c.answer);
    struct stat st {};
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    if (c.device) {
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
    } else {
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    }
    if (c.readers == 1) {
      std::string got(4096, '\0');
      ssize_t n = ::read(reader, got.data(), got.size());
      EXPECT_EQ(got.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), text);
    }
    if (c.linked) {
      EXPECT_TRUE(stdfs::is_symlink(settings_file()));
    }
    EXPECT_EQ(names_in(nodes).size(), c.linked ? 1u : 0u) << "a file was left beside the node";
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
    if (filler >= 0)
      ::close(filler);
    if (reader >= 0)
      ::close(reader);
  }
}

TEST_F(SettingsStore, AFileFarLargerThanAnyRecordIsAFailedReadAtOnce) {
  // A record padded with line feeds reads up to the limit, and one byte more
  // is refused. The check must come before the read: sparse files of 4 and
  // 64 GiB answer at once, with little memory, in every command that reads
  // the settings.
  const std::string record = write_settings_pretty(all_set());
  stdfs::create_directories(settings_file().parent_path());
  for (std::uint64_t size : {kSettingsFileLimit, kSettingsFileLimit + 1}) {
    write_file(settings_file(), record + std::string(size - record.size(), '\n'));
    EXPECT_EQ(load_settings(fs::AppHandle()), size == kSettingsFileLimit ? all_set() : Settings{})
        << size;
  }

  const auto scan = (root_ / "scan.pdf").string();
  for (std::uint64_t gib : {4, 64}) {
    SCOPED_TRACE(std::to_string(gib) + " GiB");
    write_file(settings_file(), record);
    std::error_code ec;
    stdfs::resize_file(settings_file(), gib << 30, ec);
    if (ec)
      GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
    auto answer = in_child([&] {
      fs::AppHandle app;
      auto text = [](const auto &r) { return r ? std::string("answered") : r.error(); };
      return write_settings_json(load_settings(app)) + "\n" + text(list_inbox(app)) + "\n" +
             text(read_inbox_file(app, scan)) + "\n" + text(mark_imported(app, scan));
    });
    ASSERT_EQ(answer.how, ChildAnswer::answered) << "no answer in time";
    const std::string no_inbox = "No Inbox folder is set. Run the setup again.";
    EXPECT_EQ(answer.text, write_settings_json(Settings{}) + "\n" + no_inbox + "\n" + no_inbox +
                               "\n" + no_inbox);
    EXPECT_LT(answer.peak_kb, 16 << 10);
  }
}

namespace {

// Two records of different lengths, so that a file mixed of both shows.
Settings record_of(int who) {
  return who == 0 ? Settings{true, "first", "http://10.0.0.1/eSCL", "/a"}
                  : Settings{false, "second scanner", "http://10.0.0.2:8080/eSCL", "/b/c/d"};
}

// `saves` saves of one record, for at most 20 s: "ok N", or the first error.
std::string save_repeatedly(int who, int saves) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int done = 0;
  for (; done < saves && std::chrono::steady_clock::now() < until; ++done)
    if (auto r = save_settings(fs::AppHandle(), record_of(who)); !r)
      return "save " + std::to_string(done) + ": " + r.error();
  return "ok " + std::to_string(done);
}

} // namespace

TEST_F(SettingsStore, TwoProcessesSavingAtOnceBothSucceed) {
  // Each save sweeps the temp files that no live save owns: the other
  // process's temp file must survive until its own rename. Where the folder
  // may not be written, both write the file in place, one after the other.
  const auto dir = settings_file().parent_path();
  constexpr int kSaves = 1000;
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "beside the file");
    stdfs::create_directories(dir);
    stdfs::permissions(dir, stdfs::perms::owner_all);
    ASSERT_TRUE(save_settings(fs::AppHandle(), Settings{}));
    if (in_place) {
      for (auto p = settings_file(); p != root_; p = p.parent_path())
        give_to_nobody(p);
      stdfs::permissions(dir, stdfs::perms::owner_read | stdfs::perms::owner_exec);
    }
    auto first = start_in_child([] { return save_repeatedly(0, kSaves); }, 30, in_place);
    auto second = start_in_child([] { return save_repeatedly(1, kSaves); }, 30, in_place);
    ASSERT_TRUE(first && second);
    for (auto *run : {first.get(), second.get()}) {
      auto answer = run->finish();
      if (answer.how == ChildAnswer::no_user)
        GTEST_SKIP() << "cannot run as an unprivileged user";
      ASSERT_EQ(answer.how, ChildAnswer::answered);
      EXPECT_EQ(answer.text, "ok " + std::to_string(kSaves));
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
    auto last = parse_settings(read_file(settings_file()));
    ASSERT_TRUE(last) << read_file(settings_file());
    EXPECT_TRUE(*last == record_of(0) || *last == record_of(1));
  }
}

TEST_F(SettingsStore, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
  // A small file system of the test's own, filled up, and a new text that
  // needs room the old one did not: saved beside the file (as root), and in
  // place (as nobody, the folder read-only).
  const auto dir = settings_file().parent_path();
  stdfs::create_directories(dir);
  const std::string old_text = "{}" + std::string(8190, '\n'); // two pages
  Settings big = all_set();
  big.scanner_name = std::string(3 * 4096, 'n');
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "beside the file");
    auto answer = in_child([&] {
      if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tolvi-test", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        return std::string("no file system");
      write_file(settings_file(), old_text);
      int filler = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const std::string block(4096, 'x');
      while (::write(filler, block.data(), block.size()) > 0) {
      }
      ::close(filler);
      if (in_place && (::chown(dir.c_str(), kNobody, kNobody) != 0 ||
                       ::chown(settings_file().c_str(), kNobody, kNobody) != 0 ||
                       ::chmod(dir.c_str(), 0555) != 0 || ::setgroups(0, nullptr) != 0 ||
                       ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                       ::setresuid(kNobody, kNobody, kNobody) != 0))
        return std::string("no file system");
      std::string out = saved_or_error(big) + "\n"; // before the file is read
      out += read_file(settings_file()) + "\n";
      for (auto &name : names_in(dir))
        out += " " + name;
      return out;
    });
    ASSERT_EQ(answer.how, ChildAnswer::answered);
    if (answer.text == "no file system")
      GTEST_SKIP() << "cannot mount a file system of the test's own here";
    EXPECT_EQ(answer.text,
              "No space left on device (os error 28)\n" + old_text + "\n filler settings.json");
  }
}

TEST_F(SettingsStore, TwoSavesInPlaceAtTheSameMomentLeaveOneWholeRecord) {
  // Written over and then cut to length, two texts of different lengths
  // mix when neither waits for the other.
  const auto dir = settings_file().parent_path();
  ASSERT_TRUE(save_settings(fs::AppHandle(), Settings{}));
  for (auto p = settings_file(); p != root_; p = p.parent_path())
    give_to_nobody(p);
  stdfs::permissions(dir, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  auto answer = in_child(
      [] {
        int mixed = 0;
        std::atomic<int> failed{0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int round = 0; round < 500 && std::chrono::steady_clock::now() < until; ++round) {
          std::atomic<int> ready{0};
          auto save = [&](int who) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            if (!save_settings(fs::AppHandle(), record_of(who)))
              ++failed;
          };
          std::thread a(save, 0), b(save, 1);
          a.join();
          b.join();
          auto now = load_settings(fs::AppHandle());
          mixed += now != record_of(0) && now != record_of(1);
        }
        return std::to_string(mixed) + " mixed, " + std::to_string(failed.load()) + " failed";
      },
      20, true);
  if (answer.how == ChildAnswer::no_user)
    GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_EQ(answer.how, ChildAnswer::answered);
  EXPECT_EQ(answer.text, "0 mixed, 0 failed");
}

TEST_F(SettingsStore, ASaveKilledAtAnyPointLeavesAWholeFileAndTheNextSaveSweeps) {
  // A save killed part-way can leave its temp file; once its process is gone
  // nothing owns it, and the next save removes it.
  const auto dir = settings_file().parent_path();
  ASSERT_TRUE(save_settings(fs::AppHandle(), record_of(1)));
  std::mt19937 gen(16);
  int left = 0;
  for (int round = 0; round < 40; ++round) {
    auto run = start_in_child([round] { return save_repeatedly(round % 2, 100000); }, 30);
    ASSERT_TRUE(run);
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + gen() % 10000));
    ::kill(run->pid(), SIGKILL);
    run->finish();
    auto now = parse_settings(read_file(settings_file()));
    ASSERT_TRUE(now) << "round " << round << ": the file is not a whole record";
    EXPECT_TRUE(*now == record_of(0) || *now == record_of(1));
    left += static_cast<int>(names_in(dir).size()) - 1;
  }
  std::cout << "temp files left by 40 kills: " << left << "\n";
  ASSERT_TRUE(save_settings(fs::AppHandle(), all_set()));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(load_settings(fs::AppHandle()), all_set());
}

TEST_F(SettingsStore, SaveWritesInPlaceWhereNoTempFileMayBeMade) {
  // A folder that may not be written holding a file that may: the file is
  // written in place, as a plain whole-file write would do. Run as nobody,
  // since root may write anywhere.
  using stdfs::perms;
  const auto dir = settings_file().parent_path();
  const auto dotfiles = root_ / "dotfiles";
  const auto linked = dotfiles / "tolvi.json";
  const perms read_only_dir = perms::owner_read | perms::owner_exec | perms::group_read |
                              perms::group_exec | perms::others_read | perms::others_exec;
  const perms rw = perms::owner_read | perms::owner_write;
  const perms rw_all =
      rw | perms::group_read | perms::group_write | perms::others_read | perms::others_write;
  const std::string longer = write_settings_pretty(Settings{true, std::string(300, 'o'), "", ""});
  const std::string shorter = "{}";
  const std::string text = write_settings_pretty(all_set());
  struct Case {
    const char *what;
    std::optional<std::string> old; // the file's content; nullopt: no file
    perms file_mode;
    bool linked; // settings.json links into dotfiles, whose folder is read-only
    bool sticky; // the settings folder is root's and sticky, the file root's (as root only)
    std::string answer;
  } cases[] = {
      {"read-only folder, longer file", longer, rw | perms::group_read, false, false, "ok"},
      {"read-only folder at the link's end", shorter, rw, true, false, "ok"},
      {"root's file in a sticky folder", longer, rw_all, false, true, "ok"},
      {"read-only folder, no file", std::nullopt, rw, false, false,
       "Permission denied (os error 13)"},
      {"read-only folder, read-only file", longer, perms::owner_read, false, false,
       "Permission denied (os error 13)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sticky && ::geteuid() != 0)
      continue; // only root can give the folder and file to another user
    for (auto p : {dir, dotfiles})
      if (stdfs::exists(p))
        stdfs::permissions(p, perms::owner_all);
    stdfs::remove_all(dir);
    stdfs::remove_all(dotfiles);
    stdfs::create_directories(dir);
    stdfs::create_directories(dotfiles);
    const auto file = c.linked ? linked : settings_file();
    if (c.linked)
      stdfs::create_symlink(linked, settings_file());
    if (c.old) {
      write_file(file, *c.old);
      stdfs::permissions(file, c.file_mode);
    }
    for (auto p = dir; p != root_; p = p.parent_path())
      give_to_nobody(p);
    give_to_nobody(dotfiles);
    if (c.linked)
      give_to_nobody(settings_file());
    if (c.old)
      give_to_nobody(file);
    if (c.sticky) {
      ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
      stdfs::permissions(dir, perms::all | perms::sticky_bit);
    } else {
      stdfs::permissions(c.linked ? dotfiles : dir, read_only_dir);
    }

    auto answer = in_child([] { return saved_or_error(all_set()); }, 10, true);
    if (answer.how == ChildAnswer::no_user)
      GTEST_SKIP() << "cannot run as an unprivileged user";
    ASSERT_EQ(answer.how, ChildAnswer::answered);
    EXPECT_EQ(answer.text, c.answer);
    if (c.old) {
      EXPECT_EQ(read_file(file), c.answer == "ok" ? text : *c.old);
      EXPECT_EQ(mode_of(file), c.file_mode);
    } else {
      EXPECT_FALSE(stdfs::exists(file));
    }
    if (c.sticky) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << "the file changed hands";
    }
    if (c.linked) {
      EXPECT_TRUE(stdfs::is_symlink(settings_file()));
    }
    EXPECT_EQ(names_in(dir).size(), c.old || c.linked ? 1u : 0u) << "a temp file was left";
    EXPECT_EQ(names_in(dotfiles).size(), c.linked ? 1u : 0u) << "a temp file was left";
  }
}

TEST_F(SettingsStore, ASaveTheReadWouldRefuseIsRefusedAndTheOldFileKept) {
  // A file over the read limit reads as the default record: saving one would
  // lose every setting. Escapes make a short record a long file (U+0001 is
  // six bytes written).
  fs::AppHandle app;
  ASSERT_TRUE(save_settings(app, all_set()));
  auto named = [](std::string name) { return Settings{true, std::move(name), "", ""}; };
  const std::size_t base = write_settings_pretty(named("")).size();
  struct Case {
    const char *what;
    Settings record;
    bool saved;
  } cases[] = {
      {"at the limit", named(std::string(kSettingsFileLimit - base, 'a')), true},
      {"one byte over", named(std::string(kSettingsFileLimit - base + 1, 'a')), false},
      {"1.4 MiB of U+0001", named(std::string(1'468'006, '\x01')), false},
  };
  Settings last = all_set();
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = save_settings(app, c.record);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.saved ? "ok" : std::string(kSettingsTooLarge));
    if (c.saved)
      last = c.record;
    EXPECT_TRUE(read_file(settings_file()) == write_settings_pretty(last)) << "the file changed";
    EXPECT_TRUE(load_settings(app) == last);
  }
  EXPECT_EQ(names_in(settings_file().parent_path()), std::vector<std::string>{"settings.json"});
}

namespace {

// The settings folder read-only and the file writable, both nobody's: a
// save by nobody writes the file in place.
void make_in_place_only(const stdfs::path &root, const stdfs::path &file) {
  for (auto p = file; p != root; p = p.parent_path())
    give_to_nobody(p);
  stdfs::permissions(file.parent_path(), stdfs::perms::owner_read | stdfs::perms::owner_exec);
}

} // namespace

TEST_F(SettingsStore, ReadersInOtherProcessesNeverSeeAnInPlaceSaveHalfDone) {
  // A writer saving two records of different lengths in place for 3 s, two
  // readers reading meanwhile: every read is one of the two records.
  ASSERT_TRUE(save_settings(fs::AppHandle(), record_of(1)));
  make_in_place_only(root_, settings_file());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto writer = start_in_child(
      [until] {
        int saves = 0, failed = 0;
        for (; saves < 200'000 && std::chrono::steady_clock::now() < until; ++saves)
          failed += !save_settings(fs::AppHandle(), record_of(saves % 2));
        return std::to_string(saves) + " " + std::to_string(failed);
      },
      20, true);
  auto read_all = [until] {
    int reads = 0, bad = 0;
    for (; reads < 2'000'000 && std::chrono::steady_clock::now() < until; ++reads) {
      auto now = load_settings(fs::AppHandle());
      bad += now != record_of(0) && now != record_of(1);
    }
    return std::to_string(reads) + " " + std::to_string(bad);
  };
  auto reader1 = start_in_child(read_all, 20, true);
  auto reader2 = start_in_child(read_all, 20, true);
  ASSERT_TRUE(writer && reader1 && reader2);
  auto saved = writer->finish();
  if (saved.how == ChildAnswer::no_user)
    GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_EQ(saved.how, ChildAnswer::answered);
  int saves = 0, failed = -1;
  std::istringstream(saved.text) >> saves >> failed;
  EXPECT_EQ(failed, 0);
  int reads = 0, bad = 0;
  for (auto *run : {reader1.get(), reader2.get()}) {
    auto answer = run->finish();
    ASSERT_EQ(answer.how, ChildAnswer::answered);
    int r = 0, b = -1;
    std::istringstream(answer.text) >> r >> b;
    reads += r;
    bad += b;
  }
  std::cout << saves << " saves in place, " << reads << " reads, " << bad
            << " reads of neither record\n";
  EXPECT_GT(saves, 100);
  EXPECT_EQ(bad, 0);
}

TEST_F(SettingsStore, AnInPlaceSaveStoppedAfterItsTextIsInLeavesAWholeRecord) {
  // The save is killed at the first call of each step that comes after the
  // text is written: the flush of the padded text, the cut, the last flush.
  // The new record is shorter than the old, so an uncut file would hold the
  // old one's tail.
  const Settings longer{false, std::string(200, 'l'), "http://10.0.0.9/eSCL", "/long"};
  const Settings shorter{true, "s", "", ""};
  for (long step : {long(SYS_fdatasync), long(SYS_ftruncate), long(SYS_fsync)}) {
    SCOPED_TRACE("killed at system call " + std::to_string(step));
    stdfs::create_directories(settings_file().parent_path());
    stdfs::permissions(settings_file().parent_path(), stdfs::perms::owner_all);
    ASSERT_TRUE(save_settings(fs::AppHandle(), longer));
    make_in_place_only(root_, settings_file());
    auto answer = in_child(
        [&] {
          if (filter_syscalls({{step, SECCOMP_RET_KILL_PROCESS}}) < 0)
            return std::string("no filter");
          return saved_or_error(shorter);
        },
        10, true);
    if (answer.how == ChildAnswer::no_user)
      GTEST_SKIP() << "cannot run as an unprivileged user";
    if (answer.text == "no filter")
      GTEST_SKIP() << "cannot filter system calls here";
    EXPECT_NE(answer.how, ChildAnswer::timed_out);
    auto now = parse_settings(read_file(settings_file()));
    ASSERT_TRUE(now) << "not a whole record: " << read_file(settings_file());
    EXPECT_EQ(*now, shorter);
  }
}

TEST_F(SettingsStore, ASettingsFileThatIsAMountPointIsWrittenInPlace) {
  // A bind-mounted file, as containers and sandboxes give one: the rename
  // over it fails with EBUSY, a plain write works.
  const auto outer = root_ / "outer.json";
  stdfs::create_directories(settings_file().parent_path());
  write_file(settings_file(), write_settings_pretty(record_of(0)));
  write_file(outer, write_settings_pretty(record_of(1)));
  auto answer = in_child([&] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(outer.c_str(), settings_file().c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("no namespace");
    std::string out = saved_or_error(all_set()) + "\n";
    out += write_settings_json(load_settings(fs::AppHandle())) + "\n";
    for (auto &name : names_in(settings_file().parent_path()))
      out += " " + name;
    return out;
  });
  ASSERT_EQ(answer.how, ChildAnswer::answered);
  if (answer.text == "no namespace")
    GTEST_SKIP() << "cannot bind-mount in a mount namespace of the test's own here";
  EXPECT_EQ(answer.text, "ok\n" + write_settings_json(all_set()) + "\n settings.json");
  EXPECT_EQ(read_file(outer), write_settings_pretty(all_set())) << "the mounted file";
  EXPECT_EQ(read_file(settings_file()), write_settings_pretty(record_of(0))) << "the one beneath";
}

TEST_F(SettingsStore, ASaveIntoAPipeIsTakenWholeOrNotAtAll) {
  // A text the pipe can be made to hold goes in whole, read or not; one no
  // pipe here can hold (1 MiB for nobody) is answered with what went through
  // when its reader stops, closes its end or trickles past the time a save
  // may take. Run as nobody, whose pipes the system holds to that limit.
  Settings fits = all_set();
  fits.scanner_name = std::string(200'000, 'n');
  Settings too_big = all_set();
  too_big.scanner_name = std::string(2'000'000, 'n');
  stdfs::create_directories(settings_file().parent_path());
  struct Case {
    const char *what;
    const Settings &record;
    int delay_ms;       // before the reader reads
    std::size_t takes;  // what the reader reads before it stops; all: SIZE_MAX
    int pause_ms;       // between the reader's reads of up to 4 KiB
    bool closes;        // the reader closes its end when it stops
    std::string answer; // the start of it
  } cases[] = {
      {"slow reader", fits, 500, SIZE_MAX, 0, false, "ok"},
      {"reader that never reads", fits, 0, 0, 0, false, "ok"},
      {"reader that stops", too_big, 0, 65'536, 0, false, "Only "},
      {"reader that closes", too_big, 500, 10, 0, true, "Only "},
      {"trickling reader", too_big, 0, SIZE_MAX, 200, false, "Only "},
  };
  const std::map<std::string_view, std::string_view> how_it_ends = {
      {"reader that stops", "then nothing for 2 s."},
      {"reader that closes", "then the reader closed the pipe."},
      {"trickling reader", "in the 10 s a save may take."},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = write_settings_pretty(c.record);
    stdfs::remove(settings_file());
    ASSERT_EQ(::mkfifo(settings_file().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(settings_file().c_str(), 0666), 0);
    int fd = ::open(settings_file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string got;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(14);
      char buf[4096];
      while (got.size() < c.takes && std::chrono::steady_clock::now() < until) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 50) <= 0)
          continue;
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, c.takes - got.size()));
        if (n == 0)
          break; // the writer is done
        if (n > 0)
          got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
      }
      if (c.closes)
        ::close(std::exchange(fd, -1));
    });
    // The child's copy of the read end is closed: the test's is the only one.
    auto answer = in_child(
        [&, read_end = fd] {
          ::close(read_end);
          return saved_or_error(c.record);
        },
        16, true);
    reader.join();
    if (c.takes == 0) // what the reader finds once it reads
      for (char buf[65536]; fd >= 0;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
          break;
        got.append(buf, static_cast<std::size_t>(n));
      }
    if (fd >= 0)
      ::close(fd);
    if (answer.how == ChildAnswer::no_user)
      GTEST_SKIP() << "cannot run as an unprivileged user";
    ASSERT_EQ(answer.how, ChildAnswer::answered) << "no answer: killed or held";
    EXPECT_TRUE(answer.text.starts_with(c.answer)) << answer.text;
    std::cout << c.what << ": " << answer.text << "\n";
    if (c.answer == "ok") {
      EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";
    } else {
      EXPECT_NE(answer.text.find(" of " + std::to_string(text.size()) + " bytes"),
                std::string::npos)
          << answer.text;
      EXPECT_TRUE(answer.text.ends_with(how_it_ends.at(c.what))) << answer.text;
    }
  }
}

namespace {

// Another process holds a lease of `type` on `file` and lets go 0.3 s after
// it is asked to (the break starts): its pid, or -1 where no lease can be
// taken.
pid_t hold_lease(const stdfs::path &file, int type) {
  int ready[2];
  if (::pipe(ready) != 0)
    return -1;
  pid_t holder = ::fork();
  if (holder < 0)
    return -1;
  if (holder == 0) {
    ::signal(SIGIO, SIG_IGN); // the notice of the break; the holder lets go in its time
    ::alarm(10);
    int fd = ::open(file.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    char ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, type) == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1 || ok != 'y')
      ::_exit(1);
    while (::fcntl(fd, F_GETLEASE) == type)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 'n';
  if (::read(ready[0], &ok, 1) != 1)
    ok = 'n';
  ::close(ready[0]);
  if (ok != 'y') {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    return -1;
  }
  return holder;
}

// True when the holder let go and ended well.
bool let_go(pid_t holder) {
  int status = 0;
  return ::waitpid(holder, &status, 0) == holder && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(SettingsStore, ASaveWaitsForALeaseOnTheFileToBeLetGo) {
  // Another program (Samba, for its oplocks) holds a read lease and lets go
  // of it 0.3 s after it is asked to; a plain write waits that long.
  ASSERT_TRUE(save_settings(fs::AppHandle(), record_of(0)));
  pid_t holder = hold_lease(settings_file(), F_RDLCK);
  if (holder < 0)
    GTEST_SKIP() << "cannot take a lease here";
  auto answer = in_child([] { return saved_or_error(all_set()); });
  EXPECT_TRUE(let_go(holder)) << "the holder did not let go";
  ASSERT_EQ(answer.how, ChildAnswer::answered);
  EXPECT_EQ(answer.text, "ok");
  EXPECT_EQ(load_settings(fs::AppHandle()), all_set());
}

TEST_F(SettingsStore, AReadWaitsForAWriteLeaseOnTheFileToBeLetGo) {
  // A write lease makes an open that does not wait fail: the read waits for
  // the holder as a plain read would, and gets the record on disk.
  ASSERT_TRUE(save_settings(fs::AppHandle(), record_of(0)));
  pid_t holder = hold_lease(settings_file(), F_WRLCK);
  if (holder < 0)
    GTEST_SKIP() << "cannot take a lease here";
  auto answer = in_child([] { return write_settings_json(load_settings(fs::AppHandle())); });
  EXPECT_TRUE(let_go(holder)) << "the holder did not let go";
  ASSERT_EQ(answer.how, ChildAnswer::answered);
  EXPECT_EQ(answer.text, write_settings_json(record_of(0)));
}

TEST_F(SettingsStore, LinksAreFollowedAsFarAsTheSystemFollowsThem) {
  // settings.json and then further links, the last to the real file: the
  // kernel follows 40 in one path, and so must a save.
  const auto dir = settings_file().parent_path();
  const auto real = root_ / "real.json";
  for (int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    write_file(real, write_settings_pretty(record_of(0)));
    stdfs::create_symlink(real, dir / ("hop" + std::to_string(links - 1)));
    for (int i = links - 2; i >= 1; --i)
      stdfs::create_symlink("hop" + std::to_string(i + 1), dir / ("hop" + std::to_string(i)));
    stdfs::create_symlink("hop1", settings_file());
    const bool followed = links == 40;
    EXPECT_EQ(load_settings(fs::AppHandle()), followed ? record_of(0) : Settings{});
    EXPECT_EQ(saved_or_error(all_set()),
              followed ? "ok" : "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(real), write_settings_pretty(followed ? all_set() : record_of(0)));
    EXPECT_TRUE(stdfs::is_symlink(settings_file()));
  }
}

TEST_F(SettingsStore, AnInPlaceSaveOverAHugeFileIsCutWithoutPadding) {
  // A sparse 4 GiB file reads as the default record whatever it holds:
  // padding the new text to its length would only cost the memory.
  ASSERT_TRUE(save_settings(fs::AppHandle(), record_of(0)));
  std::error_code ec;
  stdfs::resize_file(settings_file(), std::uint64_t(4) << 30, ec);
  if (ec)
    GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
  make_in_place_only(root_, settings_file());
  auto answer = in_child([] { return saved_or_error(all_set()); }, 10, true);
  if (answer.how == ChildAnswer::no_user)
    GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_EQ(answer.how, ChildAnswer::answered);
  EXPECT_EQ(answer.text, "ok");
  EXPECT_LT(answer.peak_kb, 16 << 10);
  EXPECT_EQ(read_file(settings_file()), write_settings_pretty(all_set()));
}

TEST_F(SettingsStore, LinksInTheFolderPartsCountTowardsTheSystemsLimit) {
  // settings.json -> dl/kN, kI -> dl/k(I-1), k1 -> dl/end, with dl a link to
  // the folder: each step follows dl as well, 2N + 2 links in all. The kernel
  // gives up past 40; a save must not write where no read reaches.
  const auto dir = settings_file().parent_path();
  const auto real = root_ / "real";
  for (int chain : {19, 20}) {
    const bool followed = 2 * chain + 2 <= 40;
    SCOPED_TRACE(std::to_string(2 * chain + 2) + " links");
    stdfs::remove_all(dir);
    stdfs::remove_all(real);
    stdfs::remove_all(root_ / "dl");
    stdfs::create_directories(dir);
    stdfs::create_directories(real);
    stdfs::create_directory_symlink(real, root_ / "dl");
    write_file(real / "end", write_settings_pretty(record_of(0)));
    std::string prev = (root_ / "dl" / "end").string();
    for (int i = 1; i <= chain; ++i) {
      stdfs::create_symlink(prev, real / ("k" + std::to_string(i)));
      prev = (root_ / "dl" / ("k" + std::to_string(i))).string();
    }
    stdfs::create_symlink(prev, settings_file());
    EXPECT_EQ(load_settings(fs::AppHandle()), followed ? record_of(0) : Settings{});
    EXPECT_EQ(saved_or_error(all_set()),
              followed ? "ok" : "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(load_settings(fs::AppHandle()), followed ? all_set() : Settings{});
    EXPECT_EQ(read_file(real / "end"), write_settings_pretty(followed ? all_set() : record_of(0)));
  }
}

TEST_F(SettingsStore, AnInPlaceSaveThatCannotGrowTheFileKeepsTheOldRecord) {
  // A longer text in place, stopped part-way by a file size limit of 50 KiB:
  // failed (the signal ignored) or killed by it. Either way the file must
  // read as the old record, never as a cut new one.
  const Settings old_record{true, std::string(5000, 'O'), "", ""};
  const Settings longer{true, std::string(100'000, 'N'), "", ""};
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "killed by SIGXFSZ");
    stdfs::create_directories(settings_file().parent_path());
    stdfs::permissions(settings_file().parent_path(), stdfs::perms::owner_all);
    ASSERT_TRUE(save_settings(fs::AppHandle(), old_record));
    make_in_place_only(root_, settings_file());
    auto answer = in_child(
        [&] {
          const rlimit limit{50 << 10, 50 << 10};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
          if (ignored)
            ::signal(SIGXFSZ, SIG_IGN);
          return saved_or_error(longer);
        },
        10, true);
    if (answer.how == ChildAnswer::no_user)
      GTEST_SKIP() << "cannot run as an unprivileged user";
    ASSERT_NE(answer.text, "no limit");
    if (ignored) {
      ASSERT_EQ(answer.how, ChildAnswer::answered);
      EXPECT_EQ(answer.text, "File too large (os error 27)");
    } else {
      EXPECT_EQ(answer.how, ChildAnswer::failed) << "not stopped by the signal";
    }
    auto now = parse_settings(read_file(settings_file()));
    ASSERT_TRUE(now) << "not a whole record: " << read_file(settings_file()).substr(0, 80);
    EXPECT_EQ(*now, old_record);
    EXPECT_EQ(load_settings(fs::AppHandle()), old_record);
  }
}
