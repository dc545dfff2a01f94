#include "engine/repository.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/file_beneath.hpp"
#include "engine/text.hpp"

namespace veltrin::engine {

namespace fs = std::filesystem;

Result<fs::path> find_repository_root(const fs::path& start_path) {
  fs::path start = start_path;
  std::error_code ec;
  if (fs::is_regular_file(start, ec)) start = start.parent_path();
  // A failed canonicalisation (missing path, no access) only changes which
  // directories the walk tries; it is never reported.
  fs::path canonical = fs::canonical(start.empty() ? fs::path(".") : start, ec);
  if (!ec) start = canonical;

  fs::path dir = start;
  while (true) {
    struct stat st;
    fs::path candidate = dir.empty() ? fs::path(".git") : dir / ".git";
    if (::stat(candidate.c_str(), &st) == 0) {
      // A relative walk that ran out of components stands for the current
      // directory; hand back an absolute root so git runs in the right place.
      if (dir.empty()) return fs::absolute(".", ec);
      return dir;
    }
    if (dir.empty() || !dir.has_relative_path()) break;
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return fail(kNotARepository);
}

Result<std::string> read_file(const fs::path& path) {
  // Regular files only, opened without blocking: a named pipe in the place of
  // a conflicted file or of HEAD must not hang every status.
  auto file = open_regular_file(AT_FDCWD, path.c_str(), true);
  if (!file) return tl::unexpected(file.error());
  return read_whole(*file);
}

std::string read_current_branch(const fs::path& root) {
  auto head = read_file(root / ".git" / "HEAD");
  if (!head || !is_valid_utf8(*head)) return "HEAD";
  std::string_view text = trim(*head);
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (text.substr(0, kPrefix.size()) == kPrefix) return std::string(text.substr(kPrefix.size()));
  if (text.size() >= 7) {
    // Seven bytes may end inside a multi-byte character that git never writes
    // here; decoding keeps the result valid UTF-8 either way.
    return "HEAD detached at " + decode_lossy(text.substr(0, 7));
  }
  return "HEAD";
}

}  // namespace veltrin::engine
