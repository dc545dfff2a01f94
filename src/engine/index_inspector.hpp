#pragma once

#include <filesystem>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Reads the 12-byte header of `.git/index` through a read-only mapping.
// No index file is a success with every field zero.
[[nodiscard]] Result<IndexSummary> inspect_index(const std::filesystem::path& root);

}  // namespace veltrin::engine
