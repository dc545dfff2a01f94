#include "engine/status.hpp"

#include "engine/conflicts.hpp"
#include "engine/git_runner.hpp"
#include "engine/index_inspector.hpp"
#include "engine/path_guard.hpp"
#include "engine/repository.hpp"
#include "engine/git_text.hpp"
#include "engine/text.hpp"

namespace veltrin::engine {

namespace {

bool is_conflict_code(char x, char y) {
  return x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Index side (column X): a space or '?' means no change there.
bool index_state(char x, FileState& state) {
  switch (x) {
    case ' ': case '?': return false;
    case 'D': state = FileState::Deleted; return true;
    case 'M': state = FileState::Modified; return true;
    default: state = FileState::Staged; return true;
  }
}

// Work-tree side (column Y).
bool worktree_state(char y, FileState& state) {
  switch (y) {
    case ' ': case '?': return false;
    case 'D': state = FileState::Deleted; return true;
    default: state = FileState::Modified; return true;
  }
}

}  // namespace

ParsedStatus parse_porcelain_status(std::string_view text) {
  ParsedStatus parsed;
  for_each_line(text, [&](std::string_view line) {
    if (line.size() < 3) return;
    const char x = line[0], y = line[1];
    // git writes two ASCII codes and a space; a line whose first bytes are part
    // of a multi-byte character would make a code that is not a character and a
    // path that starts inside one, so such a line is not git's and is dropped.
    if (!is_ascii(x) || !is_ascii(y) || !is_ascii(line[2])) return;
    const std::string_view path = trim(line.substr(3));
    if (is_conflict_code(x, y)) {
      parsed.conflict_paths.emplace_back(path);
      parsed.unstaged.push_back(FileEntry{std::string(path), FileState::Conflicted, x, y});
      return;
    }
    if (x == '?' && y == '?') {
      parsed.untracked.emplace_back(path);
      return;
    }
    FileState state;
    if (index_state(x, state)) parsed.staged.push_back(FileEntry{std::string(path), state, x, y});
    if (worktree_state(y, state)) parsed.unstaged.push_back(FileEntry{std::string(path), state, x, y});
  });
  return parsed;
}

Result<RepoStatus> get_status(const RepoEngine& engine) {
  RepoStatus status;
  if (auto summary = inspect_index(engine.root)) status.index_summary = *summary;
  status.current_branch = read_current_branch(engine.root);

  std::string text;
  {
    // Without --no-optional-locks, `git status` takes the index lock to
    // refresh stat data, and the HUD's 3-second poll would make the user's own
    // `git add` or `git commit` fail with "Unable to create index.lock".
    auto run = run_git_captured(engine.root, {"--no-optional-locks", "status", "--porcelain=v1"});
    if (!run) return tl::unexpected(run.error());
    text = as_text(std::move(run->out));
  }
  ParsedStatus parsed = parse_porcelain_status(text);
  // Released before the conflicted files are read: a huge status (100,000
  // untracked files) should not hold its raw output and its records at once.
  std::string().swap(text);

  for (const std::string& path : parsed.conflict_paths) {
    // Only files that really live inside the repository are read: a conflicted
    // symbolic link may point anywhere, and its target is none of our business.
    auto inside = resolve_inside_root(engine.root, path);
    if (!inside) continue;
    auto text = read_file(*inside);
    if (!text || !is_valid_utf8(*text)) continue;
    auto chunks = scan_conflict_markers(*text);
    if (!chunks.empty()) status.conflicts.push_back(ConflictFile{path, std::move(chunks)});
  }

  status.root_dir = path_to_text(engine.root);
  status.staged = std::move(parsed.staged);
  status.unstaged = std::move(parsed.unstaged);
  status.untracked = std::move(parsed.untracked);
  return status;
}

}  // namespace veltrin::engine
