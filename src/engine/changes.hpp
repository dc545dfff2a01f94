#pragma once

#include <optional>
#include <string>

#include "engine/error.hpp"
#include "engine/git_runner.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Unified diff of the work tree against the index, or of the index against
// HEAD when `staged`; restricted to `path` when one is given. git failures
// give the empty text.
[[nodiscard]] Result<std::string> get_diff(const RepoEngine& engine,
                                           const std::optional<std::string>& path, bool staged);

// `git add -- path`; "." stages the whole tree. Non-zero exit: "git add failed".
// Refused, with nothing staged, while an unmerged path under `path` still
// holds a complete conflict region.
[[nodiscard]] Result<void> stage_path(const RepoEngine& engine, const std::string& path,
                                      ChildStdout child_stdout = ChildStdout::Inherit);

// `git reset HEAD -- path`. Non-zero exit: "git reset failed".
[[nodiscard]] Result<void> unstage_path(const RepoEngine& engine, const std::string& path,
                                        ChildStdout child_stdout = ChildStdout::Inherit);

// `git commit -m message`; returns git's report, or "Commit failed: {stderr}".
[[nodiscard]] Result<std::string> create_commit(const RepoEngine& engine, const std::string& message);

}  // namespace veltrin::engine
