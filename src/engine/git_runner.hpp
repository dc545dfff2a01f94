#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "platform/process.hpp"

namespace veltrin::engine {

// Child processes come from the platform; the engine adds what a git run needs.
using platform::CapturedRun;
using platform::ChildStdout;
using platform::kNoLimit;
using platform::run_captured;
using platform::run_passthrough;
using platform::RunOptions;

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
