/*
 * Confines a client path to the repository: a lexical check first, then root and file resolved
 * with every link followed and compared as text.
 */
#include "engine/path_guard.hpp"

#include <string>

#include "platform/path_text.hpp"

namespace veltrin::engine {

namespace fs = std::filesystem;

Result<fs::path> resolve_inside_root(const fs::path& root, std::string_view relative) {
  if (!is_lexically_inside(relative)) return fail(kInvalidFilePath);
  auto real_root = real_path(root);
  if (!real_root) return tl::unexpected(real_root.error());
  auto real_file = real_path(root / platform::path_from_utf8(relative));
  if (!real_file) return tl::unexpected(real_file.error());
  // The file must lie strictly below the root once every link is followed.
  std::string prefix = *real_root;
  // The slash keeps a sibling such as /repo-old out when the root is /repo; the <= below also
  // refuses the root itself.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (real_file->size() <= prefix.size() || real_file->compare(0, prefix.size(), prefix) != 0)
    return fail(kInvalidFilePath);
  return fs::path(*real_file);
}

}  // namespace veltrin::engine
