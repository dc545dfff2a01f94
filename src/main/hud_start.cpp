#include "main/hud_start.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "engine/index_inspector.hpp"
#include "engine/repository.hpp"
#include "main/browser.hpp"
#include "main/reports.hpp"
#include "ui/hud_server.hpp"

namespace veltrin::hud {

namespace {

// The browser is sent off this long after start-up, by which time the
// server has normally bound its port.
constexpr auto kBrowserDelay = std::chrono::milliseconds(600);

// The lines after the server's own start-up lines: how to reach the page when
// no browser can be opened here, and how to stop the server.
void print_after_start(std::uint16_t port, bool opening, bool display) {
  if (opening && !display) {
    const std::string p = std::to_string(port);
    std::cout << "No display: open http://127.0.0.1:" << p
              << " here, or from another machine: ssh -L " << p << ":127.0.0.1:" << p
              << " <this host>\n";
  }
  std::cout << "Press Ctrl+C to stop\n" << std::flush;
}

}  // namespace

engine::Result<void> start_hud(asio::io_context& runtime, const std::filesystem::path& repo_path,
                               std::uint16_t port, bool open) {
  reports::print_hud_banner();
  auto opened = engine::open_repository(repo_path);
  if (!opened) return tl::unexpected(opened.error());
  auto summary = engine::inspect_index(opened->git_dir);
  if (!summary) return tl::unexpected(summary.error());
  const std::string branch = engine::read_current_branch(opened->git_dir);
  reports::print_hud_summary(*summary, branch);
  std::cout.flush();

  // The launch is timed from here, but it needs the port the server really
  // got (port 0 lets the system choose), so it is started once bound.
  const auto launch_at = std::chrono::steady_clock::now() + kBrowserDelay;
  const bool display = has_display();
  ui::ListeningHook on_listening = [&runtime, launch_at, open, display](std::uint16_t actual_port) {
    print_after_start(actual_port, open, display);
    if (open && display) launch_browser(runtime, actual_port, launch_at);
  };

  std::string failure;
  try {
    auto served = asio::co_spawn(runtime, ui::run_hud_server(opened->root, port, std::move(on_listening)),
                                 asio::use_future);
    failure = served.get();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  std::cerr << "UI server error: " << failure << '\n' << std::flush;
  return tl::unexpected(engine::EngineError{});
}

}  // namespace veltrin::hud
