#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrin::platform {

// The path that UTF-8 `text` names (on Windows converted to UTF-16, never
// through the ANSI code page; on POSIX the bytes as they are).
std::filesystem::path path_from_utf8(std::string_view text);

// The text of `path` for output: on POSIX its bytes as they are (the engine
// decodes them lossily where it shows them); on Windows UTF-8, with a lone
// surrogate replaced by U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace veltrin::platform
