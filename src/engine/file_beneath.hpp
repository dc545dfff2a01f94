#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/error.hpp"

namespace veltrin::engine {

inline constexpr char kNotRegularFile[] = "Not a regular file";

// A file descriptor, closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// A regular file opened for reading, with its metadata as of the opening.
struct OpenedFile {
  UniqueFd fd;
  struct stat meta {};
};

// Opens `name` relative to `dir_fd` (AT_FDCWD for a plain path) for reading,
// only when it is a regular file: a named pipe or a device is refused with
// kNotRegularFile before and after opening, and the open itself never blocks.
// Without `follow_links` a symbolic link in the last place is refused with
// kInvalidFilePath.
[[nodiscard]] Result<OpenedFile> open_regular_file(int dir_fd, const char* name, bool follow_links);

// The whole content of an opened file, read from its first byte.
[[nodiscard]] Result<std::string> read_whole(const OpenedFile& file);

// Where a file below the repository root lives: a descriptor of its real
// folder, reached without the kernel ever following a symbolic link, and its
// name in that folder (never "." or "..", never a link when it was located).
struct BeneathPlace {
  UniqueFd dir;
  std::string name;
};

// Locates `relative` below `root` one component at a time. Symbolic links on
// the way are resolved by their text and walked again from the root, so a
// link inside the repository to a file inside it leads to that file, while
// one that leads out (or a path that is empty, absolute, climbs with "..",
// or holds NUL) is refused with kInvalidFilePath. The last component need
// not exist.
[[nodiscard]] Result<BeneathPlace> locate_beneath(const std::filesystem::path& root,
                                                  std::string_view relative);

// The whole content of the regular file `relative` below `root`, located and
// opened as above.
[[nodiscard]] Result<std::string> read_file_beneath(const std::filesystem::path& root,
                                                    std::string_view relative);

}  // namespace veltrin::engine
