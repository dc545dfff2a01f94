#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/error.hpp"

namespace asio {
class io_context;
}

namespace veltrin::hud {

// The `ui` face: banner, discovery, index check and branch, the browser
// launch when `open`, then the HUD server on `runtime` until the process ends.
// Blocks the calling thread; an error is a start-up failure (exit status 1).
// A server that cannot start is reported here as "UI server error: ..."; the
// error returned then has an empty message, so nothing more is printed.
[[nodiscard]] engine::Result<void> start_hud(asio::io_context& runtime,
                                             const std::filesystem::path& repo_path,
                                             std::uint16_t port, bool open);

}  // namespace veltrin::hud
