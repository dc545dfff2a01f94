#include "platform/browser_launch.hpp"

namespace veltrin::platform {

// The command interpreter's start command hands the address to the default
// browser. Its first quoted argument would be taken as a window title, so
// an empty title comes first and the address is never read as one.
LauncherCommand browser_launcher() { return {"cmd", {"/C", "start", ""}}; }

bool has_display() { return true; }

}  // namespace veltrin::platform
