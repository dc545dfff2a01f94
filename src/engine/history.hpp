#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Parses decoded `git log -z` output: seven NUL-separated fields per commit,
// commits separated by NUL; a cut-off last commit is dropped.
std::vector<CommitInfo> parse_log_records(std::string_view text);

// Reads a signed 64-bit decimal; anything else (or overflow) gives 0.
std::int64_t parse_timestamp(std::string_view field);

// The most recent `limit` commits, newest first.
[[nodiscard]] Result<std::vector<CommitInfo>> get_log(const RepoEngine& engine, std::uint64_t limit);

}  // namespace veltrin::engine
