#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "engine/git_runner.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Parses decoded `git log -z` output: seven NUL-separated fields per commit,
// commits separated by NUL; a cut-off last commit is dropped.
std::vector<CommitInfo> parse_log_records(std::string_view text);

// Reads a signed 64-bit decimal; anything else (or overflow) gives 0.
std::int64_t parse_timestamp(std::string_view field);

// The most recent `limit` commits, newest first.
[[nodiscard]] Result<std::vector<CommitInfo>> get_log(const RepoEngine& engine, std::uint64_t limit);

// One commit as `git show` tells it: the full message and its changes
// (against the first parent for a merge, against nothing for a root commit).
struct CommitDetail {
  std::string hash;
  std::string author;
  std::string email;
  std::int64_t timestamp = 0;
  std::vector<std::string> parents;
  std::string message;  // the whole message, without its final line breaks
  std::string diff;
};

// True for 4 to 64 hexadecimal digits: the only commit names show_commit takes.
bool is_commit_hash_text(std::string_view text);

// Parses decoded show output: hash, author, e-mail, time, parents and
// message, each ended by a NUL, then the diff. Nothing when a field is missing.
std::optional<CommitDetail> parse_commit_detail(std::string_view text);

// The commit that `hash` (full or abbreviated) names; nothing when git knows
// no such commit. The diff is cut past `max_bytes` as the diff answers are.
[[nodiscard]] Result<std::optional<CommitDetail>> show_commit(const RepoEngine& engine,
                                                              std::string_view hash,
                                                              std::size_t max_bytes = kNoLimit);

// The full hash HEAD points at, or the empty text before the first commit.
[[nodiscard]] Result<std::string> read_head_commit(const RepoEngine& engine);

}  // namespace veltrin::engine
