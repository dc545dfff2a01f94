#include "engine/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <functional>
#include <random>

namespace veltrin::engine {

namespace {

constexpr std::string_view kTempMark = ".veltrin-";
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A named temporary file of ours lives for the instant between link and
// rename; one this old was left by a process that was killed in between.
constexpr time_t kStaleSeconds = 10;

bool write_all(int fd, std::string_view data) {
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

std::string random_letters() {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string out(6, 'x');
  for (char& c : out) c = kLetters[pick(gen)];
  return out;
}

bool same_moment(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True while the name still leads to the very file that was read, with the
// same size, times and bytes: the last look before the rename.
bool unchanged(const BeneathPlace& place, const OpenedFile& original, std::string_view expected) {
  struct stat now_named, now_open;
  if (::fstatat(place.dir.get(), place.name.c_str(), &now_named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (::fstat(original.fd.get(), &now_open) != 0) return false;
  const struct stat& was = original.meta;
  if (now_named.st_dev != was.st_dev || now_named.st_ino != was.st_ino) return false;
  if (now_open.st_size != was.st_size || !same_moment(now_open.st_mtim, was.st_mtim) ||
      !same_moment(now_open.st_ctim, was.st_ctim))
    return false;
  // Times can stand still on coarse clocks; the bytes settle it.
  auto again = read_whole(original);
  return again && *again == expected;
}

void remove_stale_temp_files(const BeneathPlace& place) {
  UniqueFd listing(::openat(place.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return;
  listing.release();  // now owned by `dir`
  const time_t now = ::time(nullptr);
  while (struct dirent* entry = ::readdir(dir)) {
    long pid = 0;
    if (!is_our_temp_name(entry->d_name, pid)) continue;
    struct stat st;
    if (::fstatat(place.dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool creator_gone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (creator_gone || now - st.st_mtime > kStaleSeconds) ::unlinkat(place.dir.get(), entry->d_name, 0);
  }
  ::closedir(dir);
}

// A temporary file in the folder; unnamed (O_TMPFILE) where the file system
// allows it, so that a kill before the rename leaves nothing to see.
struct TempFile {
  UniqueFd fd;
  std::string name;  // empty while unnamed
};

Result<TempFile> create_temp(const BeneathPlace& place) {
  TempFile temp{UniqueFd(::openat(place.dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)), {}};
  if (temp.fd) return temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(place.name, ::getpid(), random_letters());
    temp.fd = UniqueFd(::openat(place.dir.get(), name.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (temp.fd) {
      temp.name = std::move(name);
      return temp;
    }
    if (errno != EEXIST) break;
  }
  return fail(os_message(errno));
}

// Gives an unnamed temporary file its name, just before the rename.
int name_temp(const BeneathPlace& place, TempFile& temp) {
  if (!temp.name.empty()) return 0;
  const std::string proc = "/proc/self/fd/" + std::to_string(temp.fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(place.name, ::getpid(), random_letters());
    int rc = ::linkat(AT_FDCWD, proc.c_str(), place.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, only a privileged process may link a descriptor.
    if (rc != 0 && errno == ENOENT) rc = ::linkat(temp.fd.get(), "", place.dir.get(), name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      temp.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// One lock per stripe of places: two replaces of one file always meet on
// the same lock; two different files rarely do, and then only wait.
std::mutex& stripe_for(const BeneathPlace& place) {
  static std::array<std::mutex, 64> stripes;
  struct stat st {};
  ::fstat(place.dir.get(), &st);
  std::size_t h = std::hash<std::string>{}(place.name);
  h ^= std::hash<unsigned long long>{}(static_cast<unsigned long long>(st.st_ino)) + 0x9e3779b97f4a7c15ULL + (h << 6);
  h ^= std::hash<unsigned long long>{}(static_cast<unsigned long long>(st.st_dev)) + (h >> 2);
  return stripes[h % stripes.size()];
}

}  // namespace

std::string temp_name_for(std::string_view name, long pid, std::string_view letters) {
  // Keeps the temporary name within NAME_MAX however long the original is.
  std::string base(name.substr(0, 200));
  return "." + base + std::string(kTempMark) + std::to_string(pid) + "-" + std::string(letters);
}

bool is_our_temp_name(std::string_view name, long& pid) {
  pid = 0;
  const std::size_t mark = name.rfind(kTempMark);
  if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2) return false;
  std::string_view tail = name.substr(mark + kTempMark.size());
  if (tail.size() < 6) return false;
  std::string_view letters = tail.substr(tail.size() - 6);
  if (letters.find_first_not_of(kLetters) != std::string_view::npos) return false;
  std::string_view digits = tail.substr(0, tail.size() - 6);
  if (digits.empty()) return true;  // the older form without a process id
  if (digits.size() < 2 || digits.back() != '-') return false;
  digits.remove_suffix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) {
    pid = 0;
    return false;
  }
  return true;
}

std::unique_lock<std::mutex> lock_place(const BeneathPlace& place) {
  return std::unique_lock<std::mutex>(stripe_for(place));
}

Result<void> replace_file_beneath(const BeneathPlace& place, const OpenedFile& original,
                                  std::string_view expected, std::string_view data,
                                  std::string_view shown_name) {
  remove_stale_temp_files(place);
  auto temp = create_temp(place);
  if (!temp) return tl::unexpected(temp.error());
  const int fd = temp->fd.get();
  const struct stat& meta = original.meta;

  int err = 0;
  if (!write_all(fd, data)) err = errno;
  if (!err && (meta.st_uid != ::geteuid() || meta.st_gid != ::getegid())) {
    // Best effort: only a privileged process may hand a file to someone else,
    // and an owner mismatch is no reason to keep the conflict markers.
    (void)!::fchown(fd, meta.st_uid, meta.st_gid);
  }
  // After the change of owner, which clears set-id bits.
  if (!err && ::fchmod(fd, meta.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  std::string refusal;
  if (!err && !unchanged(place, original, expected))
    refusal = std::string(shown_name) + " changed while resolving; list the conflicts again";
  if (!err && refusal.empty()) err = name_temp(place, *temp);
  if (!err && refusal.empty() &&
      ::renameat(place.dir.get(), temp->name.c_str(), place.dir.get(), place.name.c_str()) != 0)
    err = errno;
  if (err || !refusal.empty()) {
    if (!temp->name.empty()) ::unlinkat(place.dir.get(), temp->name.c_str(), 0);
    return fail(refusal.empty() ? os_message(err) : refusal);
  }
  // Make the rename itself durable; a failure here no longer risks the data.
  UniqueFd dir(::openat(place.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

}  // namespace veltrin::engine
