#include "main/pager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>
#include <vector>

#include "engine/git_runner.hpp"
#include "main/reports.hpp"

extern char** environ;

namespace veltrin::pager {

namespace {

// The pager the signal handler waits for; only one runs per process.
volatile sig_atomic_t g_pager_pid = -1;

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
  auto run = engine::run_captured("git", {"config", "--get", "core.pager"}, dir);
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
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  if (!std::getenv("LESS")) env.emplace_back("LESS=FRX");
  if (!std::getenv("LV")) env.emplace_back("LV=-c");
  return env;
}

// Ended by a signal while the pager shows our output: as git does, give the
// pager its end of input and wait for the user to leave it, so the shell
// does not take the terminal back from under it.
void wait_for_pager_then_die(int sig) {
  ::close(STDOUT_FILENO);
  if (g_pager_pid > 0) {
    while (::waitpid(g_pager_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

int spawn_pager(const std::string& command, int read_end) {
  // The command is the user's own configuration, run by the shell as git
  // runs it, so that "less -S" or "delta --dark" work as typed. A bare
  // program name is started directly, as git does, so that a missing one
  // is noticed and the report stays on the terminal instead of being lost.
  const bool plain = command.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") == std::string::npos;
  auto pid = plain ? engine::start_reading_from(command, {}, read_end, pager_environment())
                   : engine::start_reading_from("sh", {"-c", command}, read_end, pager_environment());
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
  if (!pages(cli) || ::isatty(STDOUT_FILENO) != 1) return Pager();
  // Colour is decided on the terminal itself, before stdout becomes a pipe.
  (void)reports::color_enabled();

  PagerSettings settings{env_value("GIT_PAGER"), std::nullopt, env_value("PAGER")};
  if (!settings.git_pager) settings.core_pager = configured_pager(cli.repo.value_or("."));
  const auto command = choose_pager(settings);
  if (!command) return Pager();

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Pager();
  const int pid = spawn_pager(*command, ends[0]);
  ::close(ends[0]);
  if (pid <= 0) {
    ::close(ends[1]);
    return Pager();
  }
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  g_pager_pid = pid;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, wait_for_pager_then_die);
  return Pager(pid);
}

void Pager::finish() {
  if (pid_ <= 0) return;
  std::cout.flush();
  std::fflush(stdout);
  // The pager reads until its input ends: close every copy of our end.
  ::close(STDOUT_FILENO);
  (void)engine::wait_for_child(pid_);
  g_pager_pid = -1;
  pid_ = -1;
}

}  // namespace veltrin::pager
