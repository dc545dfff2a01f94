#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace veltrin::platform {

inline constexpr char kNotRegularFile[] = "Not a regular file";
inline constexpr char kInvalidFilePath[] = "Invalid file path: must be relative and inside the repository";

// An open file or folder of the operating system (a descriptor on POSIX, a
// HANDLE on Windows), closed when the object goes away.
class NativeHandle {
 public:
  NativeHandle() = default;
  explicit NativeHandle(std::intptr_t value) : value_(value) {}
  ~NativeHandle();
  NativeHandle(NativeHandle&& other) noexcept : value_(other.release()) {}
  NativeHandle& operator=(NativeHandle&& other) noexcept;
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;
  std::intptr_t get() const { return value_; }
  explicit operator bool() const { return value_ != kInvalid; }
  std::intptr_t release();

  static constexpr std::intptr_t kInvalid = -1;

 private:
  std::intptr_t value_ = kInvalid;
};

// What a file was when it was opened: enough to tell whether the name still
// leads to the same unchanged file later.
struct FileMeta {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // the file index on Windows
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // status change (POSIX); last write on Windows
  std::uint32_t mode = 0;       // permission bits (07777) on POSIX
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// A regular file opened for reading, with its metadata as of the opening.
struct OpenedFile {
  NativeHandle handle;
  FileMeta meta;
};

// Where a file below a root lives: its real folder, reached without the
// operating system ever following a symbolic link, and its name in that
// folder (never "." or "..", never a link when it was located).
struct BeneathPlace {
  NativeHandle dir;
  std::string name;
  std::filesystem::path dir_path;  // the folder's path as walked, for display and platforms without *at calls
};

// True when `relative` is not empty, not absolute, holds no NUL byte and has
// no ".." component. Nothing is looked up.
bool is_lexically_inside(std::string_view relative);

enum class EntryKind { Missing, Regular, Directory, Symlink, Other };

// What is at `path` (a symbolic link itself unless `follow_links`); Missing
// when nothing is; fails with the operating system's message otherwise.
[[nodiscard]] Result<EntryKind> entry_kind(const std::filesystem::path& path, bool follow_links);

// Opens `path` for reading only when it is a regular file: a named pipe or a
// device is refused with kNotRegularFile before and after opening, and the
// open itself never blocks. Without `follow_links` a symbolic link in the
// last place is refused with kInvalidFilePath; a folder gets the operating
// system's "Is a directory".
[[nodiscard]] Result<OpenedFile> open_regular_file(const std::filesystem::path& path, bool follow_links);

// The same for the file at a place located by locate_beneath; a link there
// is refused.
[[nodiscard]] Result<OpenedFile> open_regular_file(const BeneathPlace& place);

// The whole content of an opened file, read from its first byte.
[[nodiscard]] Result<std::string> read_whole(const OpenedFile& file);

// The whole content of the regular file at `path` (links followed).
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// The first bytes of a file from `offset` on, read with plain reads (never a
// mapping: a file that shrinks meanwhile must not kill the process).
struct FileSlice {
  std::uint64_t file_size = 0;
  bool regular = false;
  std::string bytes;  // at most the count asked for; empty for a file that is not regular
};

// Up to `count` bytes of `path` from `offset`; nullopt when nothing is at
// `path`. Opening never blocks on a named pipe.
[[nodiscard]] Result<std::optional<FileSlice>> read_file_slice(const std::filesystem::path& path,
                                                               std::uint64_t offset, std::size_t count);

// The path with every link followed and "." and ".." removed, with the
// operating system's message when that fails.
[[nodiscard]] Result<std::string> real_path(const std::filesystem::path& path);

// Locates `relative` ('/'-separated) below `root` one component at a time.
// Symbolic links on the way are resolved by their text and walked again from
// the root, so a link inside the root to a file inside it leads to that file,
// while one that leads out (or a path that is empty, absolute, climbs with
// "..", or holds NUL) is refused with kInvalidFilePath. The last component
// need not exist.
[[nodiscard]] Result<BeneathPlace> locate_beneath(const std::filesystem::path& root, std::string_view relative);

// The whole content of the regular file `relative` below `root`, located and
// opened as above.
[[nodiscard]] Result<std::string> read_file_beneath(const std::filesystem::path& root, std::string_view relative);

// Holds off every other replace of the same place in this process until it
// goes away, so that read, rewrite and replace of one file run one at a time.
[[nodiscard]] std::unique_lock<std::mutex> lock_place(const BeneathPlace& place);

// Replaces the file at `place`, opened as `original` and read as `expected`,
// with `data`: written to a temporary file in the same folder with the
// original's permission bits, flushed to disk, and renamed over the original
// in one step. When the file no longer is what was read (another program
// wrote or replaced it) nothing is written and the error says
// "{shown_name} changed while resolving; list the conflicts again". On any
// failure the original is untouched and no temporary file stays behind.
// Stale temporary files of ours in that folder are removed first.
[[nodiscard]] Result<void> replace_file_beneath(const BeneathPlace& place, const OpenedFile& original,
                                                std::string_view expected, std::string_view data,
                                                std::string_view shown_name);

// Our own process id.
long current_process_id();

// True while a process with id `pid` exists (false once it is known gone).
bool process_exists(long pid);

}  // namespace veltrin::platform
