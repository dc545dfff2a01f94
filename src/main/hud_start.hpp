#pragma once

#include <cstdint>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::hud {

// The `ui` face for an opened repository: index check and branch, then the
// HUD server on a runtime of its own until the process ends, with the
// browser launch when `open`. Blocks the calling thread; an error is a
// start-up failure (exit status 1). A server that cannot start is reported
// here as "UI server error: ..."; the error returned then has an empty
// message, so nothing more is printed.
[[nodiscard]] engine::Result<void> start_hud(const engine::RepoEngine& repo, std::uint16_t port, bool open);

}  // namespace veltrin::hud
