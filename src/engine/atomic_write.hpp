#pragma once

#include <filesystem>
#include <string_view>

#include "engine/error.hpp"

namespace veltrin::engine {

// Replaces the regular file at `path` with `data`: written to a temporary file
// in the same folder with the original's permission bits, flushed to disk and
// renamed over the original. On failure the original is untouched and the
// temporary file is gone; the error carries the operating system's message.
[[nodiscard]] Result<void> replace_file_atomically(const std::filesystem::path& path,
                                                   std::string_view data);

}  // namespace veltrin::engine
