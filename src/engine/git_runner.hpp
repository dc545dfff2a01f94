#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/error.hpp"

namespace veltrin::engine {

// Raw bytes of a finished captured run; callers decode them.
struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Where a pass-through child's standard output goes. The MCP server sends it
// to our standard error, because its standard output carries the protocol.
enum class ChildStdout { Inherit, ToStderr };

// Runs `program` (looked up on PATH, no shell) with `args` in `cwd` (the
// current directory when empty), stdin from /dev/null, descriptors from 3 up
// closed, and captures both output streams in full.
[[nodiscard]] Result<CapturedRun> run_captured(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd);

// Same child set-up, but the child writes to our own streams; returns its
// exit code (128 + signal number when a signal ended it).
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
[[nodiscard]] inline Result<int> run_git_passthrough(const std::filesystem::path& root,
                                                     const std::vector<std::string>& args,
                                                     ChildStdout child_stdout = ChildStdout::Inherit) {
  return run_passthrough("git", args, root, child_stdout);
}

}  // namespace veltrin::engine
