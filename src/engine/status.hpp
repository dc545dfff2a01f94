#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// The lists one run of `git status --porcelain=v1 -z` yields, before any file is read.
struct ParsedStatus {
  std::vector<FileEntry> staged;
  std::vector<FileEntry> unstaged;
  std::vector<std::string> untracked;
  std::vector<std::string> conflict_paths;
};

// Classifies decoded NUL-separated porcelain v1 entries (pure; no process,
// no file). A rename or copy becomes one path, "ORIGINAL -> NEW".
ParsedStatus parse_porcelain_status(std::string_view text);

// The whole working-tree status; fails only when git cannot be started.
[[nodiscard]] Result<RepoStatus> get_status(const RepoEngine& engine);

}  // namespace veltrin::engine
