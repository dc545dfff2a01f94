#pragma once

#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>

#include "main/cli.hpp"

namespace veltrin::pager {

// The settings a pager is chosen from, each absent when not set.
struct PagerSettings {
  std::optional<std::string> git_pager;   // GIT_PAGER
  std::optional<std::string> core_pager;  // git config core.pager
  std::optional<std::string> pager;       // PAGER
};

// The pager command as git chooses it: GIT_PAGER, core.pager, PAGER, else
// "less"; none when the chosen value is empty or "cat".
std::optional<std::string> choose_pager(const PagerSettings& settings);

// A running pager that our standard output feeds. finish() ends our side of
// the pipe and waits for the pager to exit; an inactive Pager does nothing.
class Pager {
 public:
  Pager() = default;
  explicit Pager(std::int64_t pid) : pid_(pid) {}
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;
  Pager(Pager&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ~Pager() { finish(); }
  bool active() const { return pid_ > 0; }
  void finish();

 private:
  std::int64_t pid_ = -1;
};

// Starts the pager for `cli` when its command is a long report (log, diff,
// conflicts), --no-pager is absent and standard output is a terminal. The
// pager runs as `sh -c COMMAND` with LESS=FRX and LV=-c unless already set.
// The colour decision is taken first, on the terminal. Never fails: a pager
// that cannot be started leaves the output on the terminal.
Pager start_pager_for(const cli::Cli& cli);

}  // namespace veltrin::pager
