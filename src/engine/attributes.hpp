#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conflicts.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Reads `git check-attr -z` output (path, attribute, value, each ended by a
// NUL) into one marker size per entry of `paths`, in their order. A value
// that is not a positive number (unspecified, unset, set) gives 7. Pure.
std::vector<std::size_t> parse_marker_sizes(std::string_view check_attr_output,
                                            const std::vector<std::string>& paths);

// The `conflict-marker-size` of each path, from one `git check-attr` run.
// When git cannot run or fails, every path gets 7.
std::vector<std::size_t> conflict_marker_sizes(const RepoEngine& engine,
                                               const std::vector<std::string>& paths);

// The same for one path (the resolves of the HUD and the MCP server).
inline std::size_t conflict_marker_size(const RepoEngine& engine, const std::string& path) {
  return conflict_marker_sizes(engine, {path}).front();
}

}  // namespace veltrin::engine
