#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace asio {
class io_context;
}

namespace veltrin::hud {

// http://localhost:{port}: the dashboard address the browser is sent to.
std::string dashboard_address(std::uint16_t port);

// Opens the default browser on the dashboard once `not_before` has passed,
// as a detached background task: nothing waits for it and nothing it does
// (a missing opener, a failing browser) is reported.
void launch_browser(asio::io_context& runtime, std::uint16_t port,
                    std::chrono::steady_clock::time_point not_before);

}  // namespace veltrin::hud
