#include "engine/index_inspector.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrin::engine {

namespace {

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

Result<IndexSummary> inspect_index(const std::filesystem::path& root) {
  const std::filesystem::path path = root / ".git" / "index";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return IndexSummary{};

  FdGuard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(os_message(errno));
  if (::fstat(file.fd, &st) != 0) return fail(os_message(errno));

  IndexSummary summary;
  summary.file_size_bytes = static_cast<std::uint64_t>(st.st_size);
  // Mapping an empty file fails and touching past the end of a short one
  // faults, so the size is checked before anything is mapped.
  if (st.st_size < 12) return summary;

  // Only the first page is needed for the header; git replaces the index by
  // rename, so this view keeps showing the file as it was when opened.
  void* view = ::mmap(nullptr, 12, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (view == MAP_FAILED) return fail(os_message(errno));
  const auto* bytes = static_cast<const unsigned char*>(view);
  if (std::memcmp(bytes, "DIRC", 4) == 0) {
    summary.version = big_endian_u32(bytes + 4);
    summary.entry_count = big_endian_u32(bytes + 8);
    summary.is_valid = true;
  }
  ::munmap(view, 12);
  return summary;
}

}  // namespace veltrin::engine
