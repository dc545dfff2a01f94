#pragma once

#include <filesystem>
#include <string_view>

#include "engine/error.hpp"

namespace veltrin::engine {

inline constexpr char kInvalidFilePath[] =
    "Invalid file path: must be relative and inside the repository";

// The path with every link followed and "." and ".." removed (realpath).
[[nodiscard]] Result<std::string> real_path(const std::filesystem::path& path);

// True when `relative` is not empty, not absolute, holds no NUL byte and has
// no ".." component. Nothing is looked up.
bool is_lexically_inside(std::string_view relative);

// The real location of `relative` under `root`, refused with kInvalidFilePath
// when the text is empty, absolute, climbs with "..", holds a NUL byte, or
// leads out of the root through a symbolic link. A path that does not exist
// fails with the operating system's message. Nothing is read or written.
[[nodiscard]] Result<std::filesystem::path> resolve_inside_root(const std::filesystem::path& root,
                                                                std::string_view relative);

}  // namespace veltrin::engine
