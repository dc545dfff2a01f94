/*
 * Picks open on macOS, xdg-open elsewhere; outside macOS a display exists only when DISPLAY or
 * WAYLAND_DISPLAY is set.
 */
#include "platform/browser_launch.hpp"

#include <cstdlib>

namespace veltrin::platform {

LauncherCommand browser_launcher() {
#if defined(__APPLE__)
  return {"open", {}};
#else
  return {"xdg-open", {}};
#endif
}

bool has_display() {
#if defined(__APPLE__)
  return true;
#else
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

}  // namespace veltrin::platform
