#pragma once

#include <optional>
#include <string>

#include "engine/error.hpp"
#include "engine/git_runner.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// What one diff answer of the servers may hold.
inline constexpr std::size_t kServerDiffCap = 8u * 1024 * 1024;

// Unified diff of the work tree against the index, or of the index against
// HEAD when `staged`; restricted to `path` when one is given. A failing git
// is an error with git's words. Past `max_bytes` of git's output the text
// ends with its last whole line and a note that it was cut.
[[nodiscard]] Result<std::string> get_diff(const RepoEngine& engine,
                                           const std::optional<std::string>& path, bool staged,
                                           std::size_t max_bytes = kNoLimit);

// The output of a finished diff-like run as text. Past `max_bytes` it ends
// with its last whole line and a note that it was cut.
std::string capped_output_text(CapturedRun&& run, std::size_t max_bytes);

// The content of `path`, an untracked and not ignored regular file (or
// link) beneath the root, as the diff of a new file. Anything else (a
// tracked or ignored path, a folder, a link that leads out) is refused.
[[nodiscard]] Result<std::string> get_untracked_diff(const RepoEngine& engine, const std::string& path,
                                                     std::size_t max_bytes = kNoLimit);

// `git add -- path`; "." stages the whole tree. Non-zero exit: "git add failed".
// Refused, with nothing staged, while an unmerged path under `path` still
// holds a complete conflict region. With `git_reason`, git's output is kept
// rather than passed on, and a failure leaves git's own words there.
[[nodiscard]] Result<void> stage_path(const RepoEngine& engine, const std::string& path,
                                      ChildStdout child_stdout = ChildStdout::Inherit,
                                      std::string* git_reason = nullptr);

// `git reset HEAD -- path`. A path that neither the index nor HEAD knows is
// refused with git's words; a non-zero exit of reset: "git reset failed".
// `git_reason` as for stage_path.
[[nodiscard]] Result<void> unstage_path(const RepoEngine& engine, const std::string& path,
                                        ChildStdout child_stdout = ChildStdout::Inherit,
                                        std::string* git_reason = nullptr);

// `git commit -m message`; returns git's report, or "Commit failed: {stderr}".
// git explains some refusals (nothing staged) on its standard output only:
// with `git_reason`, a failure leaves that explanation there.
[[nodiscard]] Result<std::string> create_commit(const RepoEngine& engine, const std::string& message,
                                                std::string* git_reason = nullptr);

}  // namespace veltrin::engine
