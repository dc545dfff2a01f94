#pragma once

#include <string>
#include <vector>

namespace veltrin::platform {

// The platform's own way to hand an address to the default browser: the
// program and the arguments before the address (xdg-open; open on macOS;
// cmd /C start on Windows). The address is one more argument, never part of
// a shell command line.
struct LauncherCommand {
  std::string program;
  std::vector<std::string> leading_args;
};

LauncherCommand browser_launcher();

// True where a browser can be shown (a desktop session on Linux; always on
// macOS and Windows).
bool has_display();

}  // namespace veltrin::platform
