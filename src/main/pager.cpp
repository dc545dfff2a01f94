#include "main/pager.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>
#include <vector>

#include "main/reports.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"

namespace veltrin::pager {

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// `git config core.pager` as git would read it for this repository: the
// repository's own file, the user's and the system's.
std::optional<std::string> configured_pager(const std::filesystem::path& repo_path) {
  std::error_code ec;
  std::filesystem::path dir = repo_path;
  if (!std::filesystem::is_directory(dir, ec)) dir = dir.parent_path();
  if (dir.empty()) dir = ".";
  auto run = platform::run_captured("git", {"config", "--get", "core.pager"}, dir);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string value = run->out;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool pages(const cli::Cli& cli) {
  if (cli.no_pager || !cli.command) return false;
  return std::holds_alternative<cli::LogCommand>(*cli.command) ||
         std::holds_alternative<cli::DiffCommand>(*cli.command) ||
         std::holds_alternative<cli::ConflictsCommand>(*cli.command);
}

// Our environment plus the defaults git gives less and lv.
std::vector<std::string> pager_environment() {
  std::vector<std::string> env = platform::environment();
  if (!std::getenv("LESS")) env.emplace_back("LESS=FRX");
  if (!std::getenv("LV")) env.emplace_back("LV=-c");
  return env;
}

std::int64_t spawn_pager(const std::string& command) {
  // The command is the user's own configuration, run by the shell as git
  // runs it, so that "less -S" or "delta --dark" work as typed. A bare
  // program name is started directly, as git does, so that a missing one
  // is noticed and the report stays on the terminal instead of being lost.
  const bool plain = command.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") == std::string::npos;
  // Whatever we wrote so far goes out before standard output becomes the pipe.
  std::cout.flush();
  std::fflush(stdout);
  auto pid = plain ? platform::start_stdout_reader(command, {}, pager_environment())
                   : platform::start_stdout_reader("sh", {"-c", command}, pager_environment());
  return pid ? *pid : -1;
}

}  // namespace

std::optional<std::string> choose_pager(const PagerSettings& settings) {
  std::optional<std::string> chosen = settings.git_pager;
  if (!chosen) chosen = settings.core_pager;
  if (!chosen) chosen = settings.pager;
  if (!chosen) chosen = "less";
  if (chosen->empty() || *chosen == "cat") return std::nullopt;
  return chosen;
}

Pager start_pager_for(const cli::Cli& cli) {
  if (!pages(cli) || !platform::is_terminal(platform::kStdoutFd)) return Pager();
  // Colour is decided on the terminal itself, before stdout becomes a pipe.
  (void)reports::color_enabled();

  PagerSettings settings{env_value("GIT_PAGER"), std::nullopt, env_value("PAGER")};
  if (!settings.git_pager) settings.core_pager = configured_pager(cli.repo.value_or("."));
  const auto command = choose_pager(settings);
  if (!command) return Pager();

  const std::int64_t pid = spawn_pager(*command);
  return pid > 0 ? Pager(pid) : Pager();
}

void Pager::finish() {
  if (pid_ <= 0) return;
  std::cout.flush();
  std::fflush(stdout);
  (void)platform::finish_stdout_reader(pid_);
  pid_ = -1;
}

}  // namespace veltrin::pager
