#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <functional>

#include "platform/files.hpp"
#include "platform/files_posix.hpp"
#include "platform/temp_names.hpp"

namespace veltrin::platform {

namespace {

// A named temporary file of ours lives for the instant between link and
// rename; one this old was left by a process that was killed in between.
constexpr time_t kStaleSeconds = 10;

int fd_of(const NativeHandle& h) { return static_cast<int>(h.get()); }

bool write_all_to(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Data on the disk itself: on macOS fsync only reaches the drive's cache.
int flush_to_disk(int fd) {
#if defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

// True while the name still leads to the very file that was read, with the
// same size, times and bytes: the last look before the rename.
bool unchanged(const BeneathPlace& place, const OpenedFile& original, std::string_view expected) {
  struct stat now_named, now_open;
  if (::fstatat(fd_of(place.dir), place.name.c_str(), &now_named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (::fstat(fd_of(original.handle), &now_open) != 0) return false;
  const FileMeta& was = original.meta;
  const FileMeta named = meta_of(now_named), open = meta_of(now_open);
  if (named.device != was.device || named.inode != was.inode) return false;
  if (open.size != was.size || open.modified_ns != was.modified_ns || open.changed_ns != was.changed_ns)
    return false;
  // Times can stand still on coarse clocks; the bytes settle it.
  auto again = read_whole(original);
  return again && *again == expected;
}

void remove_stale_temp_files(const BeneathPlace& place) {
  NativeHandle listing(::openat(fd_of(place.dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* dir = ::fdopendir(fd_of(listing));
  if (!dir) return;
  listing.release();  // now owned by `dir`
  const time_t now = ::time(nullptr);
  while (struct dirent* entry = ::readdir(dir)) {
    long pid = 0;
    if (!is_our_temp_name(entry->d_name, pid)) continue;
    struct stat st;
    if (::fstatat(fd_of(place.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool creator_gone = pid > 0 && !process_exists(pid);
    if (creator_gone || now - st.st_mtime > kStaleSeconds) ::unlinkat(fd_of(place.dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// A temporary file in the folder; unnamed (O_TMPFILE) where the file system
// allows it, so that a kill before the rename leaves nothing to see.
struct TempFile {
  NativeHandle fd;
  std::string name;  // empty while unnamed
};

Result<TempFile> create_temp(const BeneathPlace& place) {
  TempFile temp;
#if defined(VELTRIN_HAVE_O_TMPFILE)
  temp.fd = NativeHandle(::openat(fd_of(place.dir), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (temp.fd) return temp;
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(place.name, current_process_id(), random_temp_letters());
    const int fd = ::openat(fd_of(place.dir), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.fd = NativeHandle(fd);
      temp.name = std::move(name);
      return temp;
    }
    if (errno != EEXIST) break;
  }
  return fail(os_message(errno));
}

// Gives an unnamed temporary file its name, just before the rename.
int name_temp([[maybe_unused]] const BeneathPlace& place, TempFile& temp) {
  if (!temp.name.empty()) return 0;
#if defined(VELTRIN_HAVE_O_TMPFILE)
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_of(temp.fd));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(place.name, current_process_id(), random_temp_letters());
    int rc = ::linkat(AT_FDCWD, proc.c_str(), fd_of(place.dir), name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, only a privileged process may link a descriptor.
    if (rc != 0 && errno == ENOENT) rc = ::linkat(fd_of(temp.fd), "", fd_of(place.dir), name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      temp.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
#else
  return EINVAL;  // every temporary file is named at creation here
#endif
}

// One lock per stripe of places: two replaces of one file always meet on
// the same lock; two different files rarely do, and then only wait.
std::mutex& stripe_for(const BeneathPlace& place) {
  static std::array<std::mutex, 64> stripes;
  struct stat st {};
  ::fstat(fd_of(place.dir), &st);
  std::size_t h = std::hash<std::string>{}(place.name);
  h ^= std::hash<unsigned long long>{}(static_cast<unsigned long long>(st.st_ino)) + 0x9e3779b97f4a7c15ULL + (h << 6);
  h ^= std::hash<unsigned long long>{}(static_cast<unsigned long long>(st.st_dev)) + (h >> 2);
  return stripes[h % stripes.size()];
}

}  // namespace

std::unique_lock<std::mutex> lock_place(const BeneathPlace& place) {
  return std::unique_lock<std::mutex>(stripe_for(place));
}

Result<void> replace_file_beneath(const BeneathPlace& place, const OpenedFile& original, std::string_view expected,
                                  std::string_view data, std::string_view shown_name) {
  remove_stale_temp_files(place);
  auto temp = create_temp(place);
  if (!temp) return tl::unexpected(temp.error());
  const int fd = fd_of(temp->fd);
  const FileMeta& meta = original.meta;

  int err = 0;
  if (!write_all_to(fd, data)) err = errno;
  if (!err && (meta.owner != ::geteuid() || meta.group != ::getegid())) {
    // Best effort: only a privileged process may hand a file to someone else,
    // and an owner mismatch is no reason to keep the conflict markers.
    (void)!::fchown(fd, static_cast<uid_t>(meta.owner), static_cast<gid_t>(meta.group));
  }
  // After the change of owner, which clears set-id bits.
  if (!err && ::fchmod(fd, static_cast<mode_t>(meta.mode & 07777)) != 0) err = errno;
  if (!err && flush_to_disk(fd) != 0) err = errno;
  std::string refusal;
  if (!err && !unchanged(place, original, expected))
    refusal = std::string(shown_name) + " changed while resolving; list the conflicts again";
  if (!err && refusal.empty()) err = name_temp(place, *temp);
  if (!err && refusal.empty() &&
      ::renameat(fd_of(place.dir), temp->name.c_str(), fd_of(place.dir), place.name.c_str()) != 0)
    err = errno;
  if (err || !refusal.empty()) {
    if (!temp->name.empty()) ::unlinkat(fd_of(place.dir), temp->name.c_str(), 0);
    return fail(refusal.empty() ? os_message(err) : refusal);
  }
  // Make the rename itself durable; a failure here no longer risks the data.
  NativeHandle dir(::openat(fd_of(place.dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) flush_to_disk(fd_of(dir));
  return {};
}

}  // namespace veltrin::platform
