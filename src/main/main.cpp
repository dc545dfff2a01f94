#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "engine/repository.hpp"
#include "main/cli.hpp"
#include "main/hud_start.hpp"
#include "main/pager.hpp"
#include "main/reports.hpp"
#include "mcp/mcp_server.hpp"
#include "platform/arguments.hpp"
#include "platform/path_text.hpp"
#include "platform/process_setup.hpp"
#include "platform/stdio.hpp"

namespace {

using namespace veltrin;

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
  std::string shown = platform::path_to_utf8(searched.lexically_normal());
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (ec || shown.empty()) shown = platform::path_to_utf8(repo_path);
  error.message += ": searched from " + shown + "; pass --repo PATH to name the repository";
  return error;
}

// Opens the repository once and hands it to the face the command names.
engine::Result<void> dispatch(const cli::Cli& cli) {
  const std::filesystem::path repo_path = cli.repo.value_or(".");
  const cli::CliCommand command = cli.command.value_or(cli::UiCommand{});
  // The `ui` banner comes first, before the repository is opened.
  if (std::holds_alternative<cli::UiCommand>(command)) reports::print_hud_banner();

  auto opened = engine::open_repository(repo_path);
  if (!opened && std::holds_alternative<cli::McpCommand>(command))
    return tl::unexpected(explain_discovery_failure(opened.error(), repo_path));
  if (!opened) return tl::unexpected(opened.error());
  const engine::RepoEngine& engine = *opened;
  return std::visit(
      Overloaded{
          [&](const cli::UiCommand& c) { return hud::start_hud(engine, c.port, c.open); },
          [&](const cli::StatusCommand&) { return reports::run_status_command(engine); },
          [&](const cli::LogCommand& c) { return reports::run_log_command(engine, c.limit); },
          [&](const cli::DiffCommand& c) { return reports::run_diff_command(engine, c.file, c.staged); },
          [&](const cli::ConflictsCommand&) { return reports::run_conflicts_command(engine); },
          [&](const cli::McpCommand&) { return mcp::run_mcp_server(engine); },
      },
      command);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe();
  platform::use_utf8_console();
  // Reports end lines with LF alone on every platform, as git does: no
  // CR LF from the C runtime's text mode on Windows.
  platform::set_binary_stdio();

  const std::vector<std::string> words = platform::utf8_arguments(argc, argv);
  std::vector<const char*> word_ptrs;
  for (const auto& w : words) word_ptrs.push_back(w.c_str());
  auto parsed = cli::parse_command_line(static_cast<int>(word_ptrs.size()), word_ptrs.data());
  if (!parsed.cli) return parsed.exit_status;
  // Only the short-lived report commands: the servers keep the allocator's
  // defaults, which give memory back (the HUD tunes its own).
  const bool report = parsed.cli->command &&
                      !std::holds_alternative<cli::UiCommand>(*parsed.cli->command) &&
                      !std::holds_alternative<cli::McpCommand>(*parsed.cli->command);
  if (report) platform::tune_heap(platform::HeapUse::ShortReport);

  auto pager = pager::start_pager_for(*parsed.cli);
  auto outcome = dispatch(*parsed.cli);
  std::cout.flush();
  int status = 0;
  if (!outcome) {
    // An empty message was reported by the face itself (the HUD server
    // that could not start); only the status is left to give.
    if (!outcome.error().message.empty()) std::cerr << "Error: " << outcome.error().message << '\n';
    status = 1;
  }
  std::cerr.flush();
  pager.finish();
  std::fflush(nullptr);
  // Leave without destructors or joining threads: a browser launch still
  // waiting on its timer is abandoned, as the process ends here.
  platform::fast_exit(status);
}
