#include "engine/repository.hpp"

#include "engine/text.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace veltrin::engine {

namespace fs = std::filesystem;

Result<fs::path> find_repository_root(const fs::path& start_path) {
  fs::path start = start_path;
  std::error_code ec;
  if (fs::is_regular_file(start, ec)) start = start.parent_path();
  // A failed canonicalisation (missing path, no access) only changes which
  // directories the walk tries; it is never reported.
  // The platform's own canonical form: on Windows the extended-length
  // "\\?\" path that GetFinalPathNameByHandleW gives, which the root keeps.
  if (auto real = platform::real_path(start.empty() ? fs::path(".") : start)) start = platform::path_from_utf8(*real);

  fs::path dir = start;
  while (true) {
    fs::path candidate = dir.empty() ? fs::path(".git") : dir / ".git";
    if (auto kind = platform::entry_kind(candidate, true); kind && *kind != platform::EntryKind::Missing) {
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

fs::path find_git_dir(const fs::path& root) {
  const fs::path dot_git = root / ".git";
  if (platform::entry_kind(dot_git, true).value_or(platform::EntryKind::Missing) != platform::EntryKind::Regular)
    return dot_git;
  // git writes "gitdir: <path>" and a line break; a relative path is taken
  // from the folder that holds the .git file, as git itself does.
  auto text = read_file(dot_git);
  if (!text) return dot_git;
  constexpr std::string_view kPrefix = "gitdir:";
  std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, kPrefix.size()) != kPrefix) return dot_git;
  line.remove_prefix(kPrefix.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) return dot_git;
  fs::path target = platform::path_from_utf8(line);
  if (target.is_relative()) target = root / target;
  return target.lexically_normal();
}

fs::path git_dir_of(const RepoEngine& engine) {
  return engine.git_dir.empty() ? find_git_dir(engine.root) : engine.git_dir;
}

Result<RepoEngine> open_repository(const fs::path& start) {
  auto root = find_repository_root(start);
  if (!root) return tl::unexpected(root.error());
  return RepoEngine{*root, find_git_dir(*root)};
}

std::string read_current_branch(const fs::path& git_dir) {
  auto head = read_file(git_dir / "HEAD");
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
