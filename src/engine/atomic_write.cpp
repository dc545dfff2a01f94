#include "engine/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace veltrin::engine {

namespace fs = std::filesystem;

namespace {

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

// Keeps the temporary name within NAME_MAX however long the original is.
std::string temp_template(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.size() > 200) name.resize(200);
  return (path.parent_path() / ("." + name + ".veltrin-XXXXXX")).string();
}

}  // namespace

Result<void> replace_file_atomically(const fs::path& path, std::string_view data) {
  struct stat original;
  if (::stat(path.c_str(), &original) != 0) return fail(os_message(errno));

  std::string temp = temp_template(path);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_message(errno));

  int err = 0;
  if (!write_all(fd, data)) err = errno;
  if (!err && (original.st_uid != ::geteuid() || original.st_gid != ::getegid())) {
    // Best effort: only a privileged process may hand a file to someone else,
    // and an owner mismatch is no reason to keep the conflict markers.
    (void)!::fchown(fd, original.st_uid, original.st_gid);
  }
  // After the change of owner, which clears set-id bits.
  if (!err && ::fchmod(fd, original.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return fail(os_message(err));
  }
  // Make the rename itself durable; a failure here no longer risks the data.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace veltrin::engine
