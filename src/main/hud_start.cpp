#include "main/hud_start.hpp"

#include "engine/repository.hpp"

namespace veltrin::hud {

engine::Result<void> start_hud(asio::io_context&, const std::filesystem::path& repo_path, std::uint16_t, bool) {
  auto root = engine::find_repository_root(repo_path);
  if (!root) return tl::unexpected(root.error());
  return engine::fail("the Web HUD is not available yet");
}

}  // namespace veltrin::hud
