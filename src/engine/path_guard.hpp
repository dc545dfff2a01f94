#pragma once

#include <filesystem>
#include <string_view>

#include "engine/error.hpp"
#include "platform/files.hpp"

namespace veltrin::engine {

using platform::is_lexically_inside;
using platform::kInvalidFilePath;
using platform::real_path;

// The real location of `relative` under `root`, refused with kInvalidFilePath
// when the text is empty, absolute, climbs with "..", holds a NUL byte, or
// leads out of the root through a symbolic link. A path that does not exist
// fails with the operating system's message. Nothing is read or written.
[[nodiscard]] Result<std::filesystem::path> resolve_inside_root(const std::filesystem::path& root,
                                                                std::string_view relative);

}  // namespace veltrin::engine
