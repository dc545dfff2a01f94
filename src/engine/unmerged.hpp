#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// What one unmerged path's file holds. `chunks` are the complete conflict
// regions of its bytes, found even when the text is not UTF-8.
struct UnmergedScan {
  UnmergedReading reading = UnmergedReading::NoMarkers;
  std::vector<ConflictChunk> chunks;
};

// Reads `path` (relative to the root, never leaving it) and scans it with
// `marker_size`. Never fails: what went wrong is the reading.
UnmergedScan scan_unmerged_file(const RepoEngine& engine, const std::string& path,
                                std::size_t marker_size);

// The distinct paths of `git ls-files -u -z` output (stage lines
// "mode object stage\tpath", each ended by a NUL), in git's order. Pure.
std::vector<std::string> parse_unmerged_paths(std::string_view ls_files_output);

// Refuses, naming every file and its chunk count, when a path under
// `pathspec` is unmerged and its file still holds a complete conflict region.
// Succeeds when there is none (or when git cannot list the unmerged paths, in
// which case the staging itself will report git's trouble).
[[nodiscard]] Result<void> refuse_unresolved_markers(const RepoEngine& engine,
                                                     const std::string& pathspec);

}  // namespace veltrin::engine
