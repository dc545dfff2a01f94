#include "engine/file_beneath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "engine/path_guard.hpp"

namespace veltrin::engine {

namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// Linux gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinks = 40;

tl::unexpected<EngineError> refuse_kind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(os_message(EISDIR));
  if (S_ISLNK(st.st_mode)) return fail(kInvalidFilePath);
  return fail(kNotRegularFile);
}

// Appends the components of `text` to `parts`, dropping "." and empty ones and
// taking ".." back one level; false when ".." would climb above the start.
bool push_components(std::vector<std::string>& parts, std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view part = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
  }
  return true;
}

Result<std::string> read_link_at(int dir, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) return fail(os_message(errno));
  if (static_cast<std::size_t>(n) >= target.size()) return fail(os_message(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The root's own real path, so that an absolute link target that names a place
// inside the repository can be taken as relative to it.
std::string real_root_prefix(const fs::path& root) {
  std::string prefix = real_path(root).value_or(root.string());
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

}  // namespace

Result<OpenedFile> open_regular_file(int dir_fd, const char* name, bool follow_links) {
  // Looked at before opening: opening a device can have effects of its own.
  struct stat st;
  if (::fstatat(dir_fd, name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return fail(os_message(errno));
  if (!S_ISREG(st.st_mode)) return refuse_kind(st);
  // O_NONBLOCK: a named pipe put in the file's place after the look must not
  // make the open wait for a writer that never comes.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  OpenedFile file{UniqueFd(::openat(dir_fd, name, flags)), {}};
  if (!file.fd) return fail(!follow_links && errno == ELOOP ? std::string(kInvalidFilePath) : os_message(errno));
  if (::fstat(file.fd.get(), &file.meta) != 0) return fail(os_message(errno));
  if (!S_ISREG(file.meta.st_mode)) return refuse_kind(file.meta);
  int fl = ::fcntl(file.fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(file.fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fail(os_message(errno));
  return file;
}

Result<std::string> read_whole(const OpenedFile& file) {
  std::string data;
  // One byte more than the size, so that the read which meets the end of the
  // file does not have to grow (and copy) the whole buffer first.
  data.resize(static_cast<std::size_t>(file.meta.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == data.size()) data.resize(data.size() + 65536);
    ssize_t n = ::pread(file.fd.get(), data.data() + filled, data.size() - filled, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_message(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return data;
}

Result<BeneathPlace> locate_beneath(const fs::path& root, std::string_view relative) {
  if (!is_lexically_inside(relative)) return fail(kInvalidFilePath);
  std::vector<std::string> pending;
  if (!push_components(pending, relative)) return fail(kInvalidFilePath);
  std::string root_prefix;
  int links = 0;

restart:
  if (pending.empty()) return fail(os_message(EISDIR));  // the root itself
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(os_message(errno));
  std::vector<std::string> walked;  // the real folders entered so far
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const std::string& part = pending[i];
    const bool last = i + 1 == pending.size();
    struct stat st;
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) return BeneathPlace{std::move(dir), part};
      return fail(os_message(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      // The link is never handed to the kernel to follow: its text joins the
      // rest of the path and the walk starts again from the root, so every
      // step stays below it whatever the link says.
      if (++links > kMaxLinks) return fail(os_message(ELOOP));
      auto target = read_link_at(dir.get(), part);
      if (!target) return tl::unexpected(target.error());
      std::vector<std::string> next;
      std::string_view text = *target;
      if (!text.empty() && text.front() == '/') {
        if (root_prefix.empty()) root_prefix = real_root_prefix(root);
        if (text.substr(0, root_prefix.size()) != root_prefix && std::string(text) + "/" != root_prefix)
          return fail(kInvalidFilePath);
        text = text.substr(std::min(text.size(), root_prefix.size()));
      } else {
        next = walked;
      }
      if (!push_components(next, text)) return fail(kInvalidFilePath);
      for (std::size_t j = i + 1; j < pending.size(); ++j) next.push_back(pending[j]);
      pending = std::move(next);
      goto restart;
    }
    if (last) return BeneathPlace{std::move(dir), part};
    UniqueFd inner(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) {
      // A folder swapped for a link since the look above is refused, not
      // followed (with O_PATH the link itself opens, and is no directory).
      const bool swapped = S_ISDIR(st.st_mode) && (errno == ENOTDIR || errno == ELOOP);
      return fail(swapped ? std::string(kInvalidFilePath) : os_message(errno));
    }
    walked.push_back(part);
    dir = std::move(inner);
  }
  return fail(os_message(ENOENT));
}

Result<std::string> read_file_beneath(const fs::path& root, std::string_view relative) {
  auto place = locate_beneath(root, relative);
  if (!place) return tl::unexpected(place.error());
  auto file = open_regular_file(place->dir.get(), place->name.c_str(), false);
  if (!file) return tl::unexpected(file.error());
  return read_whole(*file);
}

}  // namespace veltrin::engine
