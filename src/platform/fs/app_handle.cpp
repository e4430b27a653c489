/*
 * Finds the user's configuration and Documents folders the XDG way, from the environment, the
 * password database and the user-dirs.dirs file. home_dir and config_home feed both AppHandle
 * methods; documents_from_user_dirs reads the Documents entry, and its empty result means none was
 * found.
 */
#include "platform/fs/app_handle.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace tolvi::fs {

namespace {

constexpr std::string_view kUnknownPath = "unknown path";

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// HOME when non-empty, else the real user's home from the password database, with a 16384-byte
// buffer when the system suggests no size; empty when neither is known.
std::string home_dir() {
  if (std::string home = env("HOME"); !home.empty())
    return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

std::string join(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  dir += name;
  return dir;
}

// Relative values of the XDG variables are to be ignored.
std::string config_home() {
  if (std::string dir = env("XDG_CONFIG_HOME"); !dir.empty() && dir.front() == '/')
    return dir;
  std::string home = home_dir();
  return home.empty() ? "" : join(home, ".config");
}

// One XDG_DOCUMENTS_DIR="..." line of user-dirs.dirs: "$HOME/..." or an
// absolute path, in double quotes; anything else is passed over.
std::string documents_from_user_dirs(const std::string &file, const std::string &home) {
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line)) {
    std::string_view p = line;
    auto skip_blanks = [&] {
      while (!p.empty() && (p.front() == ' ' || p.front() == '\t'))
        p.remove_prefix(1);
    };
    skip_blanks();
    if (!p.starts_with("XDG_DOCUMENTS_DIR"))
      continue;
    // Past the 17 characters of the key; the '=' check below rejects longer keys that share its
    // start.
    p.remove_prefix(17);
    skip_blanks();
    if (!p.starts_with('='))
      continue;
    p.remove_prefix(1);
    skip_blanks();
    if (!p.starts_with('"'))
      continue;
    p.remove_prefix(1);
    // The value ends at the next quote; no escapes are read.
    auto end = p.find('"');
    if (end == std::string_view::npos)
      continue;
    std::string_view value = p.substr(0, end);
    std::string dir;
    if (value.starts_with("$HOME")) {
      value.remove_prefix(5);
      // "$HOME" must end the value or be followed by a slash; with home /home/u, "$HOME/Docs/"
      // becomes /home/u/Docs after the trim below.
      if (!value.empty() && value.front() != '/')
        continue;
      dir = home + std::string(value);
    } else if (value.starts_with('/')) {
      dir = value;
    } else {
      continue;
    }
    while (dir.size() > 1 && dir.back() == '/')
      dir.pop_back();
    found = dir; // the last such line wins
  }
  return found;
}

} // namespace

Result<std::string> AppHandle::app_data_dir() const {
  std::string config = config_home();
  if (config.empty())
    return fail(std::string(kUnknownPath));
  return join(config, identifier_);
}

// An unreadable user-dirs.dirs, or one without a usable line, falls back to Documents in the home
// folder, which need not exist.
Result<std::string> AppHandle::documents_dir() const {
  std::string home = home_dir();
  if (home.empty())
    return fail(std::string(kUnknownPath));
  if (std::string config = config_home(); !config.empty())
    if (std::string dir = documents_from_user_dirs(join(config, "user-dirs.dirs"), home);
        !dir.empty())
      return dir;
  return join(home, "Documents");
}

} // namespace tolvi::fs
