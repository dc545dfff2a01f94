#pragma once

// Shared by the POSIX file sources only.

#include <sys/stat.h>

#include "platform/files.hpp"

namespace veltrin::platform {

FileMeta meta_of(const struct stat& st);

// Reads up to `count` bytes at `offset` with pread across interruptions and
// short reads; fewer only at the end of the file. The number read.
[[nodiscard]] Result<std::size_t> read_at(int fd, char* buffer, std::size_t count, std::uint64_t offset);

// Opens `name` relative to `dir_fd` (AT_FDCWD for a plain path) for reading,
// only when it is a regular file (see open_regular_file).
[[nodiscard]] Result<OpenedFile> open_regular_file_at(int dir_fd, const char* name, bool follow_links);

}  // namespace veltrin::platform
