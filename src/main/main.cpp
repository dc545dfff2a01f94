#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "engine/repository.hpp"
#include "main/cli.hpp"
#include "main/hud_start.hpp"
#include "main/pager.hpp"
#include "main/reports.hpp"
#include "mcp/mcp_server.hpp"

namespace {

using namespace veltrin;

// One multi-threaded runtime for the whole process: the HUD's connections
// and the browser launch run on its workers; the main thread drives the face.
class Runtime {
 public:
  Runtime() : guard_(asio::make_work_guard(context_)) {
    unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { context_.run(); });
  }
  asio::io_context& context() { return context_; }
  // Workers stay detached at exit: pending tasks are dropped, not awaited.
  ~Runtime() {
    for (auto& w : workers_) w.detach();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// An MCP host (Claude Desktop) starts its servers in "/", where there is no
// repository: say where we looked and how to name the repository instead.
engine::EngineError explain_discovery_failure(engine::EngineError error, const std::filesystem::path& repo_path) {
  if (error.message != engine::kNotARepository) return error;
  std::error_code ec;
  auto searched = std::filesystem::weakly_canonical(std::filesystem::absolute(repo_path, ec), ec);
  std::string shown = searched.lexically_normal().string();
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (ec || shown.empty()) shown = repo_path.string();
  error.message += ": searched from " + shown + "; pass --repo PATH to name the repository";
  return error;
}

engine::Result<void> dispatch(const cli::Cli& cli, Runtime& runtime) {
  const std::filesystem::path repo_path = cli.repo.value_or(".");
  const cli::CliCommand command = cli.command.value_or(cli::UiCommand{});
  if (const auto* ui = std::get_if<cli::UiCommand>(&command))
    return hud::start_hud(runtime.context(), repo_path, ui->port, ui->open);

  auto opened = engine::open_repository(repo_path);
  if (!opened && std::holds_alternative<cli::McpCommand>(command))
    return tl::unexpected(explain_discovery_failure(opened.error(), repo_path));
  if (!opened) return tl::unexpected(opened.error());
  const engine::RepoEngine engine = *opened;
  return std::visit(
      Overloaded{
          [&](const cli::UiCommand&) -> engine::Result<void> { return {}; },
          [&](const cli::StatusCommand&) { return reports::run_status_command(engine); },
          [&](const cli::LogCommand& c) { return reports::run_log_command(engine, c.limit); },
          [&](const cli::DiffCommand& c) { return reports::run_diff_command(engine, c.file, c.staged); },
          [&](const cli::ConflictsCommand&) { return reports::run_conflicts_command(engine); },
          [&](const cli::McpCommand&) { return mcp::run_mcp_server(engine.root); },
      },
      command);
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away (a closed MCP stdout, a HUD browser tab) must be
  // a failed write we can answer, never a signal that kills the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto parsed = cli::parse_command_line(argc, argv);
  if (!parsed.cli) return parsed.exit_status;
#ifdef __GLIBC__
  // A report holds megabytes of git output for a moment and then builds a
  // text of similar size. Large blocks kept in the heap after free are reused
  // by the next buffer instead of being mapped and faulted in afresh. Only
  // for these short-lived commands: the servers keep glibc's defaults, which
  // give memory back.
  const bool report = parsed.cli->command &&
                      !std::holds_alternative<cli::UiCommand>(*parsed.cli->command) &&
                      !std::holds_alternative<cli::McpCommand>(*parsed.cli->command);
  if (report) {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
#endif

  int status = 0;
  {
    Runtime runtime;
    auto pager = pager::start_pager_for(*parsed.cli);
    auto outcome = dispatch(*parsed.cli, runtime);
    std::cout.flush();
    if (!outcome) {
      // An empty message was reported by the face itself (the HUD server
      // that could not start); only the status is left to give.
      if (!outcome.error().message.empty()) std::cerr << "Error: " << outcome.error().message << '\n';
      status = 1;
    }
    std::cerr.flush();
    pager.finish();
    std::fflush(nullptr);
    // Leave without joining the workers: a browser launch still waiting on
    // its timer is abandoned, as the process ends here.
    ::_exit(status);
  }
}
