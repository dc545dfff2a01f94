/*
 * Dispatches run_passthrough: Inherit goes straight to run_inherited; any other choice captures
 * the whole run, then copies both streams to standard error afterwards.
 */
#include "platform/process.hpp"

#include "platform/stdio.hpp"

namespace veltrin::platform {

Result<int> run_passthrough(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, ChildStdout child_stdout) {
  if (child_stdout == ChildStdout::Inherit) return run_inherited(program, args, cwd);
  auto run = run_captured(program, args, cwd);
  if (!run) return tl::unexpected(run.error());
  // Whole stdout first, then whole stderr, so the order in which the child mixed them is lost.
  write_without_blocking(kStderrFd, run->out);
  write_without_blocking(kStderrFd, run->err);
  return run->exit_code;
}

}  // namespace veltrin::platform
