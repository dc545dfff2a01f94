#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/error.hpp"

namespace veltrin::engine {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Raw bytes of a finished captured run; callers decode them. `out` holds at
// most the run's `max_stdout` bytes of the `out_size` the child wrote.
struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
  std::size_t out_size = 0;
};

struct RunOptions {
  // Adds GIT_OPTIONAL_LOCKS=0 to the child's environment, so that a
  // read-only git never refreshes and writes back the index under its lock.
  bool read_only = false;
  // Standard output past this many bytes stays unread.
  std::size_t max_stdout = kNoLimit;
};

// Where a pass-through child's output goes. Inherit: our own streams (the
// CLI). Captured: the servers' runs; both streams go to anonymous files and
// are copied to our standard error afterwards only as far as it takes them
// without blocking, so a host that never reads our standard error cannot
// stall a server. Our standard output never sees them.
enum class ChildStdout { Inherit, Captured, ToStderr = Captured };

// Runs `program` (looked up on PATH, no shell) with `args` in `cwd` (the
// current directory when empty), stdin from /dev/null, descriptors from 3 up
// closed, and captures both output streams in full.
[[nodiscard]] Result<CapturedRun> run_captured(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd,
                                               const RunOptions& options = {});

// Same child set-up, with the child's output handled as `child_stdout` says;
// returns its exit code (128 + signal number when a signal ended it).
[[nodiscard]] Result<int> run_passthrough(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& cwd,
                                          ChildStdout child_stdout = ChildStdout::Inherit);

// Starts `program` (looked up on PATH, no shell) with `args`, reading its
// standard input from `stdin_fd`, writing to our own streams, descriptors
// from 3 up closed and `env` ("NAME=value" entries) as its whole environment.
// Returns the child's process id without waiting; wait_for_child ends it.
[[nodiscard]] Result<int> start_reading_from(const std::string& program, const std::vector<std::string>& args,
                                             int stdin_fd, const std::vector<std::string>& env);

// Waits for a child started by start_reading_from; its exit code, or 128 +
// the signal number when a signal ended it.
[[nodiscard]] Result<int> wait_for_child(int pid);

// `git` with `args` in the repository root.
[[nodiscard]] inline Result<CapturedRun> run_git_captured(const std::filesystem::path& root,
                                                          const std::vector<std::string>& args) {
  return run_captured("git", args, root);
}
// A git run that only reads the repository: never takes the index lock.
[[nodiscard]] inline Result<CapturedRun> run_git_read(const std::filesystem::path& root,
                                                      const std::vector<std::string>& args,
                                                      std::size_t max_stdout = kNoLimit) {
  return run_captured("git", args, root, RunOptions{true, max_stdout});
}
[[nodiscard]] inline Result<int> run_git_passthrough(const std::filesystem::path& root,
                                                     const std::vector<std::string>& args,
                                                     ChildStdout child_stdout = ChildStdout::Inherit) {
  return run_passthrough("git", args, root, child_stdout);
}

}  // namespace veltrin::engine
