#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/files_posix.hpp"

namespace veltrin::platform {

namespace fs = std::filesystem;

NativeHandle::~NativeHandle() {
  if (value_ != kInvalid) ::close(static_cast<int>(value_));
}

NativeHandle& NativeHandle::operator=(NativeHandle&& other) noexcept {
  if (this != &other) {
    if (value_ != kInvalid) ::close(static_cast<int>(value_));
    value_ = other.release();
  }
  return *this;
}

std::intptr_t NativeHandle::release() { return std::exchange(value_, kInvalid); }

static std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileMeta meta_of(const struct stat& st) {
  FileMeta meta;
  meta.device = static_cast<std::uint64_t>(st.st_dev);
  meta.inode = static_cast<std::uint64_t>(st.st_ino);
  meta.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
  meta.modified_ns = nanoseconds(st.st_mtimespec);
  meta.changed_ns = nanoseconds(st.st_ctimespec);
#else
  meta.modified_ns = nanoseconds(st.st_mtim);
  meta.changed_ns = nanoseconds(st.st_ctim);
#endif
  meta.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  meta.owner = static_cast<std::uint32_t>(st.st_uid);
  meta.group = static_cast<std::uint32_t>(st.st_gid);
  return meta;
}

Result<std::size_t> read_at(int fd, char* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = ::pread(fd, buffer + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_message(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

namespace {

tl::unexpected<Error> refuse_kind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(os_message(EISDIR));
  if (S_ISLNK(st.st_mode)) return fail(kInvalidFilePath);
  return fail(kNotRegularFile);
}

}  // namespace

Result<OpenedFile> open_regular_file_at(int dir_fd, const char* name, bool follow_links) {
  // Looked at before opening: opening a device can have effects of its own.
  struct stat st;
  if (::fstatat(dir_fd, name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return fail(os_message(errno));
  if (!S_ISREG(st.st_mode)) return refuse_kind(st);
  // O_NONBLOCK: a named pipe put in the file's place after the look must not
  // make the open wait for a writer that never comes.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::openat(dir_fd, name, flags);
  if (fd < 0) return fail(!follow_links && errno == ELOOP ? std::string(kInvalidFilePath) : os_message(errno));
  OpenedFile file{NativeHandle(fd), {}};
  if (::fstat(fd, &st) != 0) return fail(os_message(errno));
  if (!S_ISREG(st.st_mode)) return refuse_kind(st);
  file.meta = meta_of(st);
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return fail(os_message(errno));
  return file;
}

Result<OpenedFile> open_regular_file(const fs::path& path, bool follow_links) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), follow_links);
}

Result<OpenedFile> open_regular_file(const BeneathPlace& place) {
  return open_regular_file_at(static_cast<int>(place.dir.get()), place.name.c_str(), false);
}

Result<std::string> read_whole(const OpenedFile& file) {
  std::string data;
  // One byte more than the size, so that the read which meets the end of the
  // file does not have to grow (and copy) the whole buffer first.
  data.resize(static_cast<std::size_t>(file.meta.size) + 1);
  std::size_t filled = 0;
  const int fd = static_cast<int>(file.handle.get());
  while (true) {
    if (filled == data.size()) data.resize(data.size() + 65536);
    auto n = read_at(fd, data.data() + filled, data.size() - filled, filled);
    if (!n) return tl::unexpected(n.error());
    filled += *n;
    if (filled < data.size()) break;
  }
  data.resize(filled);
  return data;
}

Result<std::string> read_file(const fs::path& path) {
  // Regular files only, opened without blocking: a named pipe in the place of
  // a conflicted file or of HEAD must not hang every status.
  auto file = open_regular_file(path, true);
  if (!file) return tl::unexpected(file.error());
  return read_whole(*file);
}

Result<EntryKind> entry_kind(const fs::path& path, bool follow_links) {
  struct stat st;
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return fail(os_message(errno));
  }
  if (S_ISREG(st.st_mode)) return EntryKind::Regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

Result<std::optional<FileSlice>> read_file_slice(const fs::path& path, std::uint64_t offset, std::size_t count) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<FileSlice>();
  // Non-blocking, so that something other than a file put in its place (a
  // named pipe) cannot hold the caller at open.
  NativeHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return fail(os_message(errno));
  const int fd = static_cast<int>(file.get());
  if (::fstat(fd, &st) != 0) return fail(os_message(errno));
  FileSlice slice;
  slice.file_size = static_cast<std::uint64_t>(st.st_size);
  slice.regular = S_ISREG(st.st_mode);
  if (!slice.regular) return slice;
  // pread, not a mapping: another process may truncate the file at any
  // moment, and touching a mapped page past the new end raises SIGBUS. A
  // short read is simply what the file holds now.
  slice.bytes.resize(count);
  auto n = read_at(fd, slice.bytes.data(), count, offset);
  if (!n) return tl::unexpected(n.error());
  slice.bytes.resize(*n);
  return slice;
}

// realpath(3) rather than fs::canonical: it reports errno, which gives the
// same operating-system wording as every other file failure.
Result<std::string> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(os_message(errno));
  return std::string(resolved.get());
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_exists(long pid) { return !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH); }

}  // namespace veltrin::platform
