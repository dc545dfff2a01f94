#include "engine/path_guard.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/path_text.hpp"

namespace veltrin::engine {

namespace fs = std::filesystem;

// realpath(3) rather than fs::canonical: it reports errno, which gives the
// same operating-system wording as every other file failure.
Result<std::string> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(os_message(errno));
  return std::string(resolved.get());
}

bool is_lexically_inside(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  const fs::path path{std::string(relative)};
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return true;
}

Result<fs::path> resolve_inside_root(const fs::path& root, std::string_view relative) {
  if (!is_lexically_inside(relative)) return fail(kInvalidFilePath);
  auto real_root = real_path(root);
  if (!real_root) return tl::unexpected(real_root.error());
  auto real_file = real_path(root / platform::path_from_utf8(relative));
  if (!real_file) return tl::unexpected(real_file.error());
  // The file must lie strictly below the root once every link is followed.
  std::string prefix = *real_root;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (real_file->size() <= prefix.size() || real_file->compare(0, prefix.size(), prefix) != 0)
    return fail(kInvalidFilePath);
  return fs::path(*real_file);
}

}  // namespace veltrin::engine
