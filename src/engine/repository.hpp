#pragma once

#include <filesystem>
#include <string>

#include "engine/error.hpp"
#include "engine/records.hpp"
#include "platform/files.hpp"

namespace veltrin::engine {

inline constexpr char kNotARepository[] = "Not a git repository (or any parent up to mount root)";

// The nearest directory at or above `start` (a file, a directory, or a path
// that does not exist) that holds an entry named `.git`.
[[nodiscard]] Result<std::filesystem::path> find_repository_root(const std::filesystem::path& start);

// The git directory of the work tree at `root`: `root/.git` when that is a
// folder; when it is a file (a linked work tree, a submodule), the folder its
// `gitdir:` line names, relative to `root`. Falls back to `root/.git`.
std::filesystem::path find_git_dir(const std::filesystem::path& root);

// The engine's git directory: its own when set, else find_git_dir(root).
std::filesystem::path git_dir_of(const RepoEngine& engine);

// find_repository_root, then the git directory of that root.
[[nodiscard]] Result<RepoEngine> open_repository(const std::filesystem::path& start);

// The current branch from HEAD in `git_dir`: the short branch name, "HEAD
// detached at {7 bytes}", or "HEAD" when it cannot be read. Never fails.
std::string read_current_branch(const std::filesystem::path& git_dir);
inline std::string read_current_branch(const RepoEngine& engine) {
  return read_current_branch(git_dir_of(engine));
}

// Reads a whole regular file; fails with the operating system's message.
using platform::read_file;

}  // namespace veltrin::engine
