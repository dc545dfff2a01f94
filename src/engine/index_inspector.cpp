#include "engine/index_inspector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrin::engine {

namespace {

constexpr std::size_t kHeaderSize = 12;

std::uint32_t big_endian_u32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
         (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// Closes the descriptor on every path out of inspect_index.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<IndexSummary> inspect_index(const std::filesystem::path& git_dir) {
  const std::filesystem::path path = git_dir / "index";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return IndexSummary{};

  // Non-blocking, so that something other than a file put in the index's
  // place (a named pipe) cannot hold the caller at open.
  FdGuard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return fail(os_message(errno));
  if (::fstat(file.fd, &st) != 0) return fail(os_message(errno));

  IndexSummary summary;
  summary.file_size_bytes = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kHeaderSize)) return summary;

  // The header is read with pread, not through a mapping: another process
  // (git, or anyone) may truncate the file at any moment, and touching a
  // mapped page past the new end kills the whole process with SIGBUS. A read
  // that comes up short is simply a file that is not a valid index now.
  unsigned char header[kHeaderSize];
  std::size_t filled = 0;
  while (filled < kHeaderSize) {
    ssize_t n = ::pread(file.fd, header + filled, kHeaderSize - filled, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_message(errno));
    }
    if (n == 0) return summary;
    filled += static_cast<std::size_t>(n);
  }
  if (std::memcmp(header, "DIRC", 4) == 0) {
    summary.version = big_endian_u32(header + 4);
    summary.entry_count = big_endian_u32(header + 8);
    summary.is_valid = true;
  }
  return summary;
}

}  // namespace veltrin::engine
