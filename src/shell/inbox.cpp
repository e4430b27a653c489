#include "shell/inbox.h"

#include "base/base64.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/fs/file_system.h"
#include "platform/runtime/memory.h"
#include "shell/settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvi::shell {

namespace {

constexpr std::string_view kNoInbox = "No Inbox folder is set. Run the setup again.";
constexpr std::string_view kInboxMissing = "The Inbox folder was not found. Run the setup again.";
constexpr std::string_view kFileNotFound = "File not found.";
constexpr std::string_view kNotInInbox = "That file is not in your Inbox folder.";
constexpr std::string_view kTooLarge = "That file is larger than 100 MB.";
constexpr const char *kImported = "Imported";
constexpr std::string_view kImportedIsALink =
    "\"Imported\" in your Inbox folder is a link, not a folder. Make it a folder of its own.";

constexpr std::array<std::string_view, 6> kScanExtensions = {"pdf", "jpg", "jpeg",
                                                             "png", "tif", "tiff"};
constexpr std::int64_t kMinAgeSeconds = 3;
// Read size of read_inbox_file: whole 3-byte groups, so that only the last
// piece can need padding.
constexpr std::size_t kReadPiece = 3 * 349'525; // just under 1 MiB
constexpr std::uint64_t kParallelFrom = 8 * kReadPiece;
constexpr unsigned kMaxThreads = 4;

std::string join(const std::string &dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/')
    out += '/';
  out += name;
  return out;
}

// The text after the last ".", none for a name whose only "." comes first.
bool has_scan_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  std::string ext(name.substr(dot + 1));
  for (char &c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return std::find(kScanExtensions.begin(), kScanExtensions.end(), ext) != kScanExtensions.end();
}

// What the two path commands act on: files, and folders as the guard lets
// them through; never what the listing leaves out for being neither.
bool is_plain(fs::EntryKind kind) {
  return kind == fs::EntryKind::regular || kind == fs::EntryKind::directory;
}

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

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
  fs::Folder inbox; // the resolved Inbox folder, opened
  std::string name; // the file's name directly in it
};

// The steps every command with a page path takes first. The name is then
// looked up in the Inbox folder itself, never through a link: a name
// exchanged since the guard with a link to elsewhere reaches nothing there.
Result<GuardedFile> guarded_file(const fs::AppHandle &app, const std::string &page_path) {
  auto inbox = inbox_folder(app);
  if (!inbox)
    return fail(inbox.error());
  auto file = check_in_inbox(*inbox, page_path);
  if (!file)
    return fail(file.error());
  auto folder = fs::Folder::open(*inbox);
  if (!folder)
    return fail(folder.error());
  return GuardedFile{std::move(*folder), std::string(last_component(*file))};
}

// Room for `size` characters of reply text.
void reserve_text(std::string &text, std::size_t size) {
  text.reserve(size);
  rt::prefer_huge_pages(text.data(), text.capacity());
}

// The reply text made as the file is read, piece by piece, straight into the
// reply, so that only the text is ever held whole. It holds exactly the bytes
// read, however the file grows meanwhile.
Result<std::string> encode_in_order(fs::InputFile &input, std::string reply) {
  reserve_text(reply, base64_encoded_size(input.size().value_or(0)) + 2);
  reply += '"';
  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  std::uint64_t total = 0;
  for (;;) {
    auto got = input.read_full(piece.get(), kReadPiece);
    if (!got)
      return fail(got.error());
    total += *got;
    if (total > kInboxFileLimit)
      return fail(std::string(kTooLarge)); // grew past the limit while being read
    const std::size_t at = reply.size();
    const bool last = *got < kReadPiece;
    const std::size_t size = at + base64_encoded_size(*got) + (last ? 1 : 0);
    if (size > reply.capacity())
      reserve_text(reply, std::max(size, 2 * reply.capacity()));
    // GCC 12 hands the callback the enlarged capacity, not the size asked
    // for: the text ends at `size`.
    reply.resize_and_overwrite(size, [&](char *out, std::size_t) {
      base64_encode(piece.get(), *got, out + at);
      if (last)
        out[size - 1] = '"';
      return size;
    });
    if (last)
      return reply;
  }
}

// Large files are read and encoded by several threads, each its own stretch
// of whole 3-byte groups, which keeps the window's wait short. False when the
// file did not hold exactly `size` bytes meanwhile.
Result<bool> encode_in_parallel(const fs::InputFile &input, std::uint64_t size, char *out) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  const std::uint64_t stretch = size / 3 / threads * 3;
  std::vector<Result<bool>> results(threads, true);
  auto work = [&](unsigned t) {
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPiece]);
    if (!piece) {
      results[t] = false; // left to the reading in order, on the calling thread
      return;
    }
    std::uint64_t begin = t * stretch, end = t + 1 == threads ? size : begin + stretch;
    for (std::uint64_t at = begin; at < end;) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, end - at));
      auto got = input.read_full_at(piece.get(), want, at);
      if (!got || *got < want) {
        results[t] = got ? Result<bool>(false) : fail(got.error());
        return;
      }
      base64_encode(piece.get(), want, out + at / 3 * 4);
      at += want;
    }
  };
  std::vector<std::thread> helpers;
  std::vector<unsigned> here = {0}; // stretches this thread reads itself
  helpers.reserve(threads);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work, t);
    } catch (const std::system_error &) {
      here.push_back(t);
    }
  }
  for (unsigned t : here)
    work(t);
  for (auto &h : helpers)
    h.join();
  for (auto &r : results)
    if (!r || !*r)
      return r;
  char probe;
  auto beyond = input.read_full_at(&probe, 1, size); // grown meanwhile?
  if (!beyond)
    return fail(beyond.error());
  return *beyond == 0;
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
  // The folder itself, never a link put in its place since it was resolved.
  auto folder = fs::Folder::open(*inbox);
  if (!folder)
    return fail(folder.error());
  auto listing = folder->list();
  if (!listing)
    return fail(listing.error());

  std::vector<InboxEntry> entries;
  while (auto e = listing->next()) {
    if (e->kind != fs::EntryKind::regular || !has_scan_extension(e->name))
      continue;
    std::uint64_t modified =
        e->mtime_seconds < 0 ? 0 : static_cast<std::uint64_t>(e->mtime_seconds);
    std::int64_t clock = now();
    if (clock < 0)
      continue;
    auto clock_s = static_cast<std::uint64_t>(clock);
    std::uint64_t age = clock_s > modified ? clock_s - modified : 0;
    if (age < kMinAgeSeconds)
      continue; // the printer may still be writing it
    entries.push_back({utf8_lossy(e->name), utf8_lossy(join(*inbox, e->name)), e->size, modified});
  }
  sort_inbox_entries(entries);
  return entries;
}

void sort_inbox_entries(std::vector<InboxEntry> &entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const InboxEntry &a, const InboxEntry &b) {
    return a.modified < b.modified;
  });
}

std::string write_inbox_list_json(const std::vector<InboxEntry> &entries) {
  std::string out = "[";
  for (const auto &e : entries) {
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
  const fs::Folder &folder = file->inbox;
  const std::string &name = file->name;
  // Status first, of a descriptor that reads nothing: a named pipe, socket
  // or device (never listed) is refused before it can hold the caller, and a
  // file too large is refused as such even when it may not be read.
  if (auto status = folder.status_of(name)) {
    if (!is_plain(status->kind))
      return fail(std::string(kFileNotFound));
    if (status->size > kInboxFileLimit)
      return fail(std::string(kTooLarge));
  }
  auto input = folder.open_file(name);
  if (!input)
    return fail(input.error());
  // One reading of the open file's size serves both tests, so the parallel
  // read below never goes past the limit.
  const auto size = input->size();
  if (size && *size > kInboxFileLimit)
    return fail(std::string(kTooLarge));

  std::string reply;
  if (size && *size >= kParallelFrom) {
    const std::size_t length = base64_encoded_size(*size) + 2;
    reserve_text(reply, length);
    std::string error;
    bool same_size = false;
    reply.resize_and_overwrite(length, [&](char *out, std::size_t) {
      out[0] = '"';
      out[length - 1] = '"';
      auto done = encode_in_parallel(*input, *size, out + 1);
      if (!done)
        error = done.error();
      same_size = done.value_or(false);
      return length;
    });
    if (!error.empty())
      return fail(error);
    if (same_size)
      return reply;
    reply.clear(); // it changed while being read: read it again, in order
  }
  return encode_in_order(*input, std::move(reply));
}

Result<void> mark_imported(const fs::AppHandle &app, const std::string &path) {
  auto file = guarded_file(app, path);
  if (!file)
    return fail(file.error());
  // Every step is taken in the opened Inbox folder and in its own
  // "Imported", never through a link: nothing outside them is moved, and
  // nothing is moved out of them.
  const fs::Folder &folder = file->inbox;
  const std::string &name = file->name;
  // A folder moves like a file; a named pipe, socket or device is refused.
  if (auto status = folder.status_of(name); status && !is_plain(status->kind))
    return fail(std::string(kFileNotFound));
  if (auto status = folder.status_of(kImported); status && status->kind == fs::EntryKind::symlink)
    return fail(std::string(kImportedIsALink));
  if (auto made = folder.create_folder(kImported); !made)
    return fail(made.error());
  auto imported = folder.open_folder(kImported);
  if (!imported)
    return fail(imported.error());

  const std::string target_name = utf8_lossy(name);
  std::string target = target_name;
  for (std::uint64_t n = 1; imported->status_ok(target); ++n)
    target = std::to_string(n) + "-" + target_name;
  return folder.move_no_replace(name, *imported, target);
}

} // namespace tolvi::shell
