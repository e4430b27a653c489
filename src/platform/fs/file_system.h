// The file system operations the shell's commands use, on POSIX calls.
// Every failure is the operating system's error text ("... (os error N)").
//
// Paths are byte strings joined with "/". `resolve` gives the final form of
// an existing path (realpath: absolute, every link resolved); two resolved
// paths name the same object exactly when their texts are equal.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tolvi::fs {

// realpath(). A path holding a NUL byte does not resolve.
Result<std::string> resolve(const std::string &path);

// mkdir -p: creates the folder and its missing parents; an existing folder
// is accepted, anything else of that name is an error.
Result<void> create_directories(const std::string &path);

// True when a status query of `path` (following links) succeeds.
bool status_ok(const std::string &path);

// The size a status query of `path` (following links) reports; nothing when
// the query fails. Needs no read access to the file.
std::optional<std::uint64_t> status_size(const std::string &path);

// A file open for reading, front to back.
class InputFile {
public:
  // Opened without waiting, so that a named pipe with no writer cannot hold
  // the caller at the open.
  static Result<InputFile> open(const std::string &path);

  // The size its status reports, for a regular file.
  std::optional<std::uint64_t> size() const;

  // Reads until `n` bytes are in `buf` or the file ends: fewer than `n`
  // means the end was reached.
  Result<std::size_t> read_full(char *buf, std::size_t n);

  // The same at `offset`, without moving the position read_full reads from;
  // several threads may call it at once.
  Result<std::size_t> read_full_at(char *buf, std::size_t n, std::uint64_t offset) const;

  InputFile(InputFile &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InputFile &operator=(InputFile &&) = delete;
  InputFile(const InputFile &) = delete;
  ~InputFile();

private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_;
};

// Reads the whole file. nullopt: it holds more than `limit` bytes (judged by
// its size before the read and by what the read finds, so a file that grows
// meanwhile is still held to the limit).
Result<std::optional<std::string>> read_file(const std::string &path,
                                             std::uint64_t limit = UINT64_MAX);

// Replaces `path` with `data` so that no crash or full disk leaves it half
// written: a new file in the same folder, written whole, flushed to disk,
// then renamed over `path`.
Result<void> write_file_atomic(const std::string &path, std::string_view data);

// rename() that never replaces: fails when `to` exists.
Result<void> rename_no_replace(const std::string &from, const std::string &to);

enum class EntryKind { regular, directory, symlink, other };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0; // seconds since 1970, rounded down
};

// The entries of one folder, "." and ".." left out. Type, size and time of
// each come from the entry itself (links are not followed).
class DirListing {
public:
  static Result<DirListing> open(const std::string &path);

  // The next entry; nullopt at the end, and also when the listing fails
  // (the failure ends it).
  std::optional<DirEntry> next();

  DirListing(DirListing &&) noexcept;
  DirListing &operator=(DirListing &&) noexcept;
  ~DirListing();

private:
  struct Impl;
  explicit DirListing(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace tolvi::fs
