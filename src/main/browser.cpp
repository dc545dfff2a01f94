#include "main/browser.hpp"

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "engine/git_runner.hpp"

namespace veltrin::hud {

namespace {

struct Opener {
  const char* program;
  std::vector<std::string> leading_args;
};

// The platform's own way to hand an address to the default browser; the
// address is one argument, never part of a shell command line.
#if defined(_WIN32)
const Opener kOpener{"cmd", {"/C", "start"}};
#elif defined(__APPLE__)
const Opener kOpener{"open", {}};
#else
const Opener kOpener{"xdg-open", {}};
#endif

}  // namespace

bool has_display() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

std::string dashboard_address(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

void launch_browser(asio::io_context& runtime, std::uint16_t port,
                    std::chrono::steady_clock::time_point not_before) {
  auto timer = std::make_shared<asio::steady_timer>(runtime, not_before);
  timer->async_wait([timer, port](const std::error_code& ec) {
    if (ec) return;
    std::vector<std::string> args = kOpener.leading_args;
    args.push_back(dashboard_address(port));
    // The opener may take a while (xdg-open can wait for the browser);
    // a thread of its own keeps the runtime's workers free for requests.
    // Its output is captured and dropped: a launcher that fails tries every
    // browser it knows and would fill the terminal with their complaints.
    std::thread([args = std::move(args)] {
      (void)engine::run_captured(kOpener.program, args, {});
    }).detach();
  });
}

}  // namespace veltrin::hud
