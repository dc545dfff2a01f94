#include "engine/changes.hpp"

#include "engine/text.hpp"
#include "engine/unmerged.hpp"

namespace veltrin::engine {

Result<std::string> get_diff(const RepoEngine& engine, const std::optional<std::string>& path,
                             bool staged) {
  std::vector<std::string> args{"diff"};
  if (staged) args.emplace_back("--cached");
  if (path) {
    args.emplace_back("--");
    args.push_back(*path);
  }
  auto run = run_git_captured(engine.root, args);
  if (!run) return tl::unexpected(run.error());
  return decode_lossy(run->out);
}

Result<void> stage_path(const RepoEngine& engine, const std::string& path, ChildStdout child_stdout) {
  // Staging an unmerged file marks it resolved, so one that still holds
  // conflict markers would go into the next commit with them.
  if (auto refused = refuse_unresolved_markers(engine, path); !refused) return refused;
  // "--" first, so that a path beginning with a hyphen is a name, never an option.
  auto code = run_git_passthrough(engine.root, {"add", "--", path}, child_stdout);
  if (!code) return tl::unexpected(code.error());
  if (*code != 0) return fail("git add failed");
  return {};
}

Result<void> unstage_path(const RepoEngine& engine, const std::string& path, ChildStdout child_stdout) {
  auto code = run_git_passthrough(engine.root, {"reset", "HEAD", "--", path}, child_stdout);
  if (!code) return tl::unexpected(code.error());
  if (*code != 0) return fail("git reset failed");
  return {};
}

Result<std::string> create_commit(const RepoEngine& engine, const std::string& message) {
  auto run = run_git_captured(engine.root, {"commit", "-m", message});
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return fail("Commit failed: " + decode_lossy(run->err));
  return decode_lossy(run->out);
}

}  // namespace veltrin::engine
