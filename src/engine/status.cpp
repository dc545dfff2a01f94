#include "engine/status.hpp"

#include "engine/attributes.hpp"
#include "engine/git_runner.hpp"
#include "engine/git_text.hpp"
#include "engine/index_inspector.hpp"
#include "engine/repository.hpp"
#include "engine/unmerged.hpp"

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
  // Each entry is "XY PATH" ended by a NUL, the path exactly as it is on disk
  // (no quoting with -z). A rename or copy is followed by one more NUL-ended
  // field: the original path. git writes the new path first.
  std::size_t pos = 0;
  const auto next_field = [&](std::string_view& field) {
    if (pos >= text.size()) return false;
    std::size_t nul = text.find('\0', pos);
    if (nul == std::string_view::npos) nul = text.size();
    field = text.substr(pos, nul - pos);
    pos = nul + 1;
    return true;
  };
  std::string_view field;
  while (next_field(field)) {
    if (field.size() < 3) continue;
    const char x = field[0], y = field[1];
    // git writes two ASCII codes and a space; an entry whose first bytes are
    // part of a multi-byte character would make a code that is not a character
    // and a path that starts inside one, so such an entry is not git's.
    if (!is_ascii(x) || !is_ascii(y) || !is_ascii(field[2])) continue;
    std::string path(field.substr(3));
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
      std::string_view original;
      if (next_field(original)) path = std::string(original) + " -> " + path;
    }
    if (is_conflict_code(x, y)) {
      parsed.conflict_paths.push_back(path);
      parsed.unstaged.push_back(FileEntry{std::move(path), FileState::Conflicted, x, y});
      continue;
    }
    if (x == '?' && y == '?') {
      parsed.untracked.push_back(std::move(path));
      continue;
    }
    FileState state;
    if (index_state(x, state)) parsed.staged.push_back(FileEntry{path, state, x, y});
    if (worktree_state(y, state)) parsed.unstaged.push_back(FileEntry{std::move(path), state, x, y});
  }
  return parsed;
}

Result<RepoStatus> get_status(const RepoEngine& engine) {
  RepoStatus status;
  const std::filesystem::path git_dir = git_dir_of(engine);
  if (auto summary = inspect_index(git_dir)) status.index_summary = *summary;
  status.current_branch = read_current_branch(git_dir);

  std::string text;
  {
    // Without --no-optional-locks, `git status` takes the index lock to
    // refresh stat data, and the HUD's 3-second poll would make the user's own
    // `git add` or `git commit` fail with "Unable to create index.lock".
    // -z gives every path as it is: quoted names would name no file.
    auto run = run_git_read(engine.root,
                           {"--no-optional-locks", "status", "--porcelain=v1", "-z"});
    if (!run) return tl::unexpected(run.error());
    text = as_text(std::move(run->out));
  }
  ParsedStatus parsed = parse_porcelain_status(text);
  // Released before the conflicted files are read: a huge status (100,000
  // untracked files) should not hold its raw output and its records at once.
  std::string().swap(text);

  // One attribute lookup for all of them: a path may set its own marker length.
  const std::vector<std::size_t> sizes = conflict_marker_sizes(engine, parsed.conflict_paths);
  std::size_t conflicted = 0;
  for (const FileEntry& entry : parsed.unstaged) {
    if (entry.state != FileState::Conflicted) continue;
    const std::string& path = entry.path;
    UnmergedScan scan = scan_unmerged_file(engine, path, sizes[conflicted++]);
    status.unmerged.push_back(UnmergedFile{path, entry.staged_code, entry.unstaged_code, scan.reading});
    if (scan.reading == UnmergedReading::Markers)
      status.conflicts.push_back(ConflictFile{path, std::move(scan.chunks)});
  }

  status.root_dir = path_to_text(engine.root);
  status.staged = std::move(parsed.staged);
  status.unstaged = std::move(parsed.unstaged);
  status.untracked = std::move(parsed.untracked);
  return status;
}

}  // namespace veltrin::engine
