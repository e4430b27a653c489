// The Inbox: the folder into which the printer's "Scan to Folder" saves
// files. Every Inbox command finds the folder with inbox_folder; commands
// that take a page's path pass it through check_in_inbox and then use only
// the resolved path it returns, so a page reaches only what lies directly in
// the Inbox folder.
//
//   auto inbox = inbox_folder(app);                 // resolved folder
//   auto file = check_in_inbox(*inbox, page_path);  // resolved file in it
#pragma once

#include "base/result.h"
#include "platform/fs/app_handle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvi::shell {

// 100 MiB: the largest file read_inbox_file reads.
inline constexpr std::uint64_t kInboxFileLimit = 104'857'600;

struct InboxEntry {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified = 0; // whole seconds since 1970; 0 before it

  bool operator==(const InboxEntry &) const = default;
};

// "Tolvi Scans" in the Documents folder, created with its parents.
Result<std::string> default_inbox_folder(const fs::AppHandle &app);

// The resolved form of the settings' `inboxFolder`.
Result<std::string> inbox_folder(const fs::AppHandle &app);

// The resolved path of `page_path`, which must lie directly in `inbox`.
Result<std::string> check_in_inbox(const std::string &inbox, const std::string &page_path);

// Whole seconds since 1970, rounded down (negative before 1970).
using SecondsClock = std::function<std::int64_t()>;
std::int64_t system_seconds();

// The scan files in the Inbox folder at least 3 whole seconds old, oldest
// first. The clock is read once for every candidate entry. The folder is
// listed as opened after it was resolved: a link put in its place meanwhile
// is refused.
Result<std::vector<InboxEntry>> list_inbox(const fs::AppHandle &app,
                                           const SecondsClock &now = system_seconds);

// Stable, ascending by `modified`.
void sort_inbox_entries(std::vector<InboxEntry> &entries);

// The reply body: a compact JSON array of {name, path, size, modified}.
std::string write_inbox_list_json(const std::vector<InboxEntry> &entries);

// The reply body of read_inbox_file: the file's content in base64, as a JSON
// string, of exactly the bytes read (a file still being written may grow
// meanwhile; more than the limit is refused). Built in place, so the call
// holds little beyond its text. A named pipe, socket or device is "File not
// found." at once. The file is opened by its name in the Inbox folder and
// never through a link, so a name exchanged after the guard with a link to
// a file elsewhere gives nothing of that file.
Result<std::string> read_inbox_file(const fs::AppHandle &app, const std::string &path);

// Moves the file into "Imported" under a free name ("scan.pdf", "1-scan.pdf",
// "2-scan.pdf", ...); never replaces anything. A folder moves too; a named
// pipe, socket or device is "File not found.". Done on the opened Inbox
// folder and its "Imported", which must be a folder of its own (a link of
// that name is refused), so a link put in the place of either after the
// guard moves nothing out of the Inbox or in from elsewhere.
Result<void> mark_imported(const fs::AppHandle &app, const std::string &path);

} // namespace tolvi::shell
