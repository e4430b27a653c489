/*
 * Serves the Inbox folder where scans arrive: finds it from the settings, lists its scan files,
 * reads one for the page and moves one into its Imported subfolder. Page paths pass through
 * guarded_file, which accepts only a file whose resolved parent is the resolved Inbox folder
 * itself, so files in Imported, or reached through a link to elsewhere, are refused. Names and
 * paths are made valid UTF-8 for the page.
 */
#include "lib/inbox.h"

#include "base/base64.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "lib/settings.h"
#include "platform/fs/file_system.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace tolvi {

namespace {

constexpr std::string_view kNoInbox = "No Inbox folder is set. Run the setup again.";
constexpr std::string_view kInboxMissing = "The Inbox folder was not found. Run the setup again.";
constexpr std::string_view kFileNotFound = "File not found.";
constexpr std::string_view kNotInInbox = "That file is not in your Inbox folder.";
constexpr std::string_view kTooLarge = "That file is larger than 100 MB.";

constexpr std::array<std::string_view, 6> kScanExtensions = {"pdf", "jpg", "jpeg",
                                                             "png", "tif", "tiff"};
constexpr std::int64_t kMinAgeSeconds = 3;

// Adds a slash only when `dir` lacks one; an empty `dir` gives "/name".
std::string join(const std::string &dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/')
    out += '/';
  out += name;
  return out;
}

// The text after the last ".", none for a name whose only "." comes first.
bool has_scan_extension(std::string_view name) {
  // "scan.PDF" matches as "pdf"; ".pdf" and "scan." (an empty extension) do not.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  std::string ext(name.substr(dot + 1));
  for (char &c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return std::find(kScanExtensions.begin(), kScanExtensions.end(), ext) != kScanExtensions.end();
}

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// Creates the folder under Documents if needed; the returned path is the lossy UTF-8 form, so it
// may differ from the bytes created when they are not valid UTF-8.
Result<std::string> default_inbox_folder(const fs::AppHandle &app) {
  auto docs = app.documents_dir();
  if (!docs)
    return fail(docs.error());
  std::string folder = join(*docs, "Tolvi Scans");
  if (auto made = fs::create_directories(folder); !made)
    return fail(made.error());
  return utf8_lossy(folder);
}

Result<std::string> inbox_folder(const fs::AppHandle &app) {
  Settings settings = load_settings(app);
  if (settings.inbox_folder.empty())
    return fail(std::string(kNoInbox));
  // Any failure to resolve, whatever the system error, becomes kInboxMissing.
  auto resolved = fs::resolve(settings.inbox_folder);
  if (!resolved)
    return fail(std::string(kInboxMissing));
  return resolved;
}

Result<std::string> check_in_inbox(const std::string &inbox, const std::string &page_path) {
  auto resolved = fs::resolve(page_path);
  if (!resolved)
    return fail(std::string(kFileNotFound));
  const std::string &path = *resolved;
  auto slash = path.rfind('/');
  if (path == "/" || slash == std::string::npos)
    return fail(std::string(kNotInInbox)); // the root has no parent
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (parent != inbox)
    return fail(std::string(kNotInInbox));
  return resolved;
}

namespace {

struct GuardedFile {
  std::string inbox; // resolved Inbox folder
  std::string path;  // resolved file directly in it
};

// The two steps every command with a page path takes first.
Result<GuardedFile> guarded_file(const fs::AppHandle &app, const std::string &page_path) {
  auto inbox = inbox_folder(app);
  if (!inbox)
    return fail(inbox.error());
  auto file = check_in_inbox(*inbox, page_path);
  if (!file)
    return fail(file.error());
  return GuardedFile{std::move(*inbox), std::move(*file)};
}

} // namespace

std::int64_t system_seconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

Result<std::vector<InboxEntry>> list_inbox(const fs::AppHandle &app, const SecondsClock &now) {
  auto inbox = inbox_folder(app);
  if (!inbox)
    return fail(inbox.error());
  auto listing = fs::DirListing::open(*inbox);
  if (!listing)
    return fail(listing.error());

  std::vector<InboxEntry> entries;
  while (auto e = listing->next()) {
    if (e->kind != fs::EntryKind::regular || !has_scan_extension(e->name))
      continue;
    // A modification time before the epoch counts as 0, and a clock reading before it skips the
    // entry.
    std::uint64_t modified =
        e->mtime_seconds < 0 ? 0 : static_cast<std::uint64_t>(e->mtime_seconds);
    std::int64_t clock = now();
    if (clock < 0)
      continue;
    auto clock_s = static_cast<std::uint64_t>(clock);
    // A time in the future gives age 0 and so waits; at clock 100, a file modified at 98 waits and
    // one at 97 is listed.
    std::uint64_t age = clock_s > modified ? clock_s - modified : 0;
    if (age < kMinAgeSeconds)
      continue; // the printer may still be writing it
    entries.push_back({utf8_lossy(e->name), utf8_lossy(join(*inbox, e->name)), e->size, modified});
  }
  sort_inbox_entries(entries);
  return entries;
}

// Oldest first; stable, so files with the same second keep the listing's order.
void sort_inbox_entries(std::vector<InboxEntry> &entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const InboxEntry &a, const InboxEntry &b) {
    return a.modified < b.modified;
  });
}

std::string write_inbox_list_json(const std::vector<InboxEntry> &entries) {
  std::string out = "[";
  for (const auto &e : entries) {
    // More than the opening bracket means an object is already written; an empty list gives [].
    if (out.size() > 1)
      out += ',';
    out += "{\"name\":";
    append_json_string(out, e.name);
    out += ",\"path\":";
    append_json_string(out, e.path);
    out += ",\"size\":" + std::to_string(e.size);
    out += ",\"modified\":" + std::to_string(e.modified);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::string> read_inbox_file(const fs::AppHandle &app, const std::string &path) {
  auto file = guarded_file(app, path);
  if (!file)
    return fail(file.error());
  auto data = fs::read_file(file->path, kInboxFileLimit);
  if (!data)
    return fail(data.error());
  if (!*data)
    return fail(std::string(kTooLarge));

  std::string bytes = std::move(**data);
  std::string reply;
  // Two bytes beyond the encoded length hold the quotes, at the first and last places, so the
  // reply is already a JSON string literal.
  reply.resize_and_overwrite(base64_encoded_size(bytes.size()) + 2, [&](char *out, std::size_t n) {
    out[0] = '"';
    base64_encode(bytes.data(), bytes.size(), out + 1);
    out[n - 1] = '"';
    return n;
  });
  return reply;
}

Result<void> mark_imported(const fs::AppHandle &app, const std::string &path) {
  auto file = guarded_file(app, path);
  if (!file)
    return fail(file.error());
  std::string imported = join(file->inbox, "Imported");
  if (auto made = fs::create_directories(imported); !made)
    return fail(made.error());

  std::string name = utf8_lossy(last_component(file->path));
  std::string target = join(imported, name);
  // An existing name gets a counter prefix: a.pdf, then 1-a.pdf, 2-a.pdf and so on until one is
  // free.
  for (std::uint64_t n = 1; fs::status_ok(target); ++n)
    target = join(imported, std::to_string(n) + "-" + name);
  // The rename refuses an existing target, so a file that takes the name after the check fails the
  // call rather than being replaced.
  return fs::rename_no_replace(file->path, target);
}

} // namespace tolvi
