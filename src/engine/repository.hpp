#pragma once

#include <filesystem>
#include <string>

#include "engine/error.hpp"

namespace veltrin::engine {

inline constexpr char kNotARepository[] = "Not a git repository (or any parent up to mount root)";

// The nearest directory at or above `start` (a file, a directory, or a path
// that does not exist) that holds an entry named `.git`.
[[nodiscard]] Result<std::filesystem::path> find_repository_root(const std::filesystem::path& start);

// The current branch from `.git/HEAD`: the short branch name, "HEAD detached
// at {7 bytes}", or "HEAD" when it cannot be read. Never fails.
std::string read_current_branch(const std::filesystem::path& root);

// Reads a whole file; fails with the operating system's message.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace veltrin::engine
