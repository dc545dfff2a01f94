#pragma once

#include <filesystem>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Reads the 12-byte header of the index in `git_dir` (its `index` file).
// No index file is a success with every field zero.
[[nodiscard]] Result<IndexSummary> inspect_index(const std::filesystem::path& git_dir);

}  // namespace veltrin::engine
