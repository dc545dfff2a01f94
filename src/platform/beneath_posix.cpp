#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/files.hpp"
#include "platform/files_posix.hpp"

namespace veltrin::platform {

namespace fs = std::filesystem;

namespace {

// Linux gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinks = 40;

// A folder opened only to be walked from: O_PATH where Linux has it (no read
// permission needed), a plain read-only open elsewhere.
#if defined(O_PATH) && !defined(VELTRIN_PORTABLE)
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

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

fs::path joined(const fs::path& root, const std::vector<std::string>& walked) {
  fs::path out = root;
  for (const auto& part : walked) out /= part;
  return out;
}

}  // namespace

Result<BeneathPlace> locate_beneath(const fs::path& root, std::string_view relative) {
  if (!is_lexically_inside(relative)) return fail(kInvalidFilePath);
  std::vector<std::string> pending;
  if (!push_components(pending, relative)) return fail(kInvalidFilePath);
  std::string root_prefix;
  int links = 0;

restart:
  if (pending.empty()) return fail(os_message(EISDIR));  // the root itself
  NativeHandle dir(::open(root.c_str(), kWalkFlags));
  if (!dir) return fail(os_message(errno));
  std::vector<std::string> walked;  // the real folders entered so far
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const std::string& part = pending[i];
    const bool last = i + 1 == pending.size();
    const int dir_fd = static_cast<int>(dir.get());
    struct stat st;
    if (::fstatat(dir_fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) return BeneathPlace{std::move(dir), part, joined(root, walked)};
      return fail(os_message(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      // The link is never handed to the kernel to follow: its text joins the
      // rest of the path and the walk starts again from the root, so every
      // step stays below it whatever the link says.
      if (++links > kMaxLinks) return fail(os_message(ELOOP));
      auto target = read_link_at(dir_fd, part);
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
    if (last) return BeneathPlace{std::move(dir), part, joined(root, walked)};
    NativeHandle inner(::openat(dir_fd, part.c_str(), kWalkFlags | O_NOFOLLOW));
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
  auto file = open_regular_file(*place);
  if (!file) return tl::unexpected(file.error());
  return read_whole(*file);
}

}  // namespace veltrin::platform
