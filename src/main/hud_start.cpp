#include "main/hud_start.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "engine/index_inspector.hpp"
#include "engine/repository.hpp"
#include "main/browser.hpp"
#include "main/reports.hpp"
#include "platform/browser_launch.hpp"
#include "platform/path_text.hpp"
#include "platform/process_setup.hpp"
#include "ui/hud_server.hpp"

namespace veltrin::hud {

namespace {

// The browser is sent off this long after start-up, by which time the
// server has normally bound its port.
constexpr auto kBrowserDelay = std::chrono::milliseconds(600);

// The HUD's multi-threaded runtime: its connections and the browser launch
// run on the workers while the calling thread waits for the server. Only
// the HUD starts one; reports and the MCP server run on the main thread.
class Runtime {
 public:
  Runtime() : guard_(asio::make_work_guard(context_)) {
    unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { context_.run(); });
  }
  asio::io_context& context() { return context_; }
  // Stopped and joined before the context goes (a worker still inside run()
  // would use a destroyed context): pending tasks, such as a browser launch
  // waiting on its timer, are dropped, not awaited.
  ~Runtime() {
    context_.stop();
    for (auto& w : workers_) w.join();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

// The lines once the server listens: where it is, which repository, how to
// reach the page when no browser can be opened here, and how to stop it.
void print_after_start(std::uint16_t port, const engine::RepoEngine& repo, bool opening, bool display) {
  const std::string p = std::to_string(port);
  std::cout << "\x1b[1;32m[VELTRIN]\x1b[0m Web HUD Live: \x1b[1;36mhttp://127.0.0.1:" << p << "\x1b[0m\n"
            << "\x1b[1;33m[REPOSITORY ACTIVE]\x1b[0m " << platform::path_to_utf8(repo.root) << '\n';
  if (opening && !display) {
    std::cout << "No display: open http://127.0.0.1:" << p
              << " here, or from another machine: ssh -L " << p << ":127.0.0.1:" << p
              << " <this host>\n";
  }
  std::cout << "Press Ctrl+C to stop\n" << std::flush;
}

}  // namespace

engine::Result<void> start_hud(const engine::RepoEngine& repo, std::uint16_t port, bool open) {
  auto summary = engine::inspect_index(repo.git_dir);
  if (!summary) return tl::unexpected(summary.error());
  const std::string branch = engine::read_current_branch(repo);
  reports::print_hud_summary(*summary, branch);
  std::cout.flush();

  platform::tune_heap(platform::HeapUse::Server);
  Runtime runtime;
  // The launch is timed from here, but it needs the port the server really
  // got (port 0 lets the system choose), so it is started once bound.
  const auto launch_at = std::chrono::steady_clock::now() + kBrowserDelay;
  const bool display = platform::has_display();
  ui::ListeningHook on_listening = [&runtime, repo, launch_at, open, display](std::uint16_t actual_port) {
    print_after_start(actual_port, repo, open, display);
    if (open && display) launch_browser(runtime.context(), actual_port, launch_at);
  };

  std::string failure;
  try {
    auto served = asio::co_spawn(runtime.context(), ui::run_hud_server(repo, port, std::move(on_listening)),
                                 asio::use_future);
    failure = served.get();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  std::cerr << "UI server error: " << failure << '\n' << std::flush;
  return tl::unexpected(engine::EngineError{});
}

}  // namespace veltrin::hud
