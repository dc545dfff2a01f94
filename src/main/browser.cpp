#include "main/browser.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "platform/browser_launch.hpp"
#include "platform/process.hpp"

namespace veltrin::hud {

std::string dashboard_address(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

void launch_browser(asio::io_context& runtime, std::uint16_t port,
                    std::chrono::steady_clock::time_point not_before) {
  auto timer = std::make_shared<asio::steady_timer>(runtime, not_before);
  timer->async_wait([timer, port](const std::error_code& ec) {
    if (ec) return;
    auto [program, args] = platform::browser_launcher();
    args.push_back(dashboard_address(port));
    // The opener may take a while (xdg-open can wait for the browser);
    // a thread of its own keeps the runtime's workers free for requests.
    // Its output is captured and dropped: a launcher that fails tries every
    // browser it knows and would fill the terminal with their complaints.
    std::thread([program = std::move(program), args = std::move(args)] {
      (void)platform::run_captured(program, args, {});
    }).detach();
  });
}

}  // namespace veltrin::hud
