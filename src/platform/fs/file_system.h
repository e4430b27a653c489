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

enum class EntryKind { regular, directory, symlink, other };

struct FileStatus {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
};

// The status of what `path` names (a last link is not followed), asked of a
// descriptor opened for no access at all: a named pipe, socket or device is
// judged without being opened, and needs no read access.
Result<FileStatus> status_of(const std::string &path);

class Folder;

// A file or folder open for reading, front to back.
class InputFile {
public:
  // Opened without waiting and judged by its descriptor: anything but a
  // regular file or a folder fails at once with "Invalid argument (os error
  // 22)", since a named pipe or device may never end or never answer (a
  // socket cannot be opened at all: "No such device or address (os error 6)").
  // A regular file under another program's lease is opened as a plain read
  // opens it, waiting for the holder to let go.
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
  friend class Folder;
  friend Result<std::string> read_file(const std::string &path, std::uint64_t limit);
  explicit InputFile(int fd) : fd_(fd) {}
  // Takes `fd` (or the error of the open that gave -1) and judges it.
  static Result<InputFile> adopt(int fd);
  int fd_;
};

class DirListing;

// A folder held open, in which a name is looked up as an entry of that very
// folder: never through a symbolic link and never outside it, however the
// names in it are renamed or exchanged meanwhile. Uses openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it (5.6 on),
// else O_NOFOLLOW on the one name.
class Folder {
public:
  // `path` must be resolved already (no link on the way): a link met there
  // means it changed since, and fails with "Too many levels of symbolic
  // links (os error 40)". Without openat2 the path is walked one name at a
  // time, each opened with O_NOFOLLOW, to the same effect.
  static Result<Folder> open(const std::string &path);

  // status_of() of the entry `name` (one component: no "/", not "." or "..").
  Result<FileStatus> status_of(const std::string &name) const;

  // InputFile::open() of the entry `name`; a symbolic link under that name
  // fails with "Too many levels of symbolic links (os error 40)".
  Result<InputFile> open_file(const std::string &name) const;

  // The entry `name` as a folder of its own: a link under that name fails
  // with "Too many levels of symbolic links (os error 40)", anything else
  // that is not a folder with "Not a directory (os error 20)".
  Result<Folder> open_folder(const std::string &name) const;

  // mkdir of the entry `name`; an existing folder of that name is accepted
  // (a link is not), anything else of that name fails with "File exists (os
  // error 17)".
  Result<void> create_folder(const std::string &name) const;

  // True when a status query of `name`, following links, succeeds.
  bool status_ok(const std::string &name) const;

  // Moves the entry `name` to the entry `to` of `dest`, never replacing
  // anything there: fails when `to` exists.
  Result<void> move_no_replace(const std::string &name, const Folder &dest,
                               const std::string &to) const;

  // The listing of this very folder.
  Result<DirListing> list() const;

  Folder(Folder &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder &operator=(Folder &&) = delete;
  Folder(const Folder &) = delete;
  ~Folder();

private:
  explicit Folder(int fd) : fd_(fd) {}
  Result<int> open_entry(const std::string &name, int flags) const;
  int fd_;
};

// Reads the whole file. A file that holds more than `limit` bytes fails with
// "The file is larger than the limit." (judged by its size before the read
// and by what the read finds, so a file that grows meanwhile is still held to
// the limit); what InputFile::open refuses fails the same way. A regular file
// is read under a shared lock (flock), waited for up to a second, so that an
// in-place write_file_atomic is never seen half done.
Result<std::string> read_file(const std::string &path, std::uint64_t limit = UINT64_MAX);

// Replaces the file `path` names with `data` so that no crash or full disk
// leaves it half written: a new file beside it, written whole, flushed to
// disk, then renamed over it.
// - An existing file that may not be written fails the write and is left as
//   it was (the rename alone would replace it); a replaced file keeps its
//   permission bits, and its owner where the system allows that. A regular
//   file is opened as a plain write opens it: a lease another program holds
//   on it is waited for.
// - When `path` is a symbolic link, its target is replaced and the link stays;
//   links are followed as far as the system follows them (40 in one lookup,
//   those of the folder parts counted too): a path the system gives up on
//   fails with "Too many levels of symbolic links (os error 40)".
// - Only a regular file is ever replaced: a device or named pipe (at the end
//   of the links) is opened without waiting and written into, waiting for
//   room while its reader takes the text, for at most 2 s of nothing taken
//   and 10 s in all; the answer says how much went in when it stops
//   part-way, or when the reader closes the pipe. A pipe whose room can be
//   raised to hold the text gets it whole or not at all.
// - SIGPIPE never ends the program: it is held back on the writing thread
//   while it writes, and a broken pipe is an error like any other.
// - A file where no new file may be made or renamed beside it (a folder that
//   may not be written, another user's file in a sticky folder, a file that
//   is a mount point of its own) is written in place, under the exclusive
//   lock that read_file's shared lock waits for. With `pad` (a byte the
//   text may be followed by without harm: white space, for JSON), a text
//   shorter than a file of at most `pad.up_to` bytes is first written padded
//   to the file's length and only then cut: a write stopped after the text
//   is in leaves the new text, never the old tail behind it. A longer text
//   first grows the file with `pad` past its old end, flushed, and only then
//   is written over it: a growth that fails is cut back and fails the write,
//   and one stopped leaves the old text followed by `pad`.
// - New files "NAME.tmp-xxxxxxxx" beside the target that no live write owns
//   (each write holds a lock on its own until it is renamed), such as those a
//   write killed part-way left, are removed.
struct Padding {
  char byte;
  std::uint64_t up_to; // a larger file is no use to its reader, padded or not
};
Result<void> write_file_atomic(const std::string &path, std::string_view data,
                               std::optional<Padding> pad = std::nullopt);

// Writes all of `data` to the process's standard output: a write the system
// interrupts is retried, and an output that does not wait (a full pipe
// opened with O_NONBLOCK) is waited for until it takes more. The operating
// system's error text when it takes no more.
Result<void> write_stdout(std::string_view data);

// rename() that never replaces: fails when `to` exists.
Result<void> rename_no_replace(const std::string &from, const std::string &to);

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
  friend class Folder;
  struct Impl;
  explicit DirListing(std::unique_ptr<Impl> impl);
  // Takes the folder descriptor `fd` (or the error of the open that gave -1).
  static Result<DirListing> adopt(int fd);
  std::unique_ptr<Impl> impl_;
};

} // namespace tolvi::fs
