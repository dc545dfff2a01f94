#include "engine/changes.hpp"

#include <string_view>

#include "engine/file_beneath.hpp"
#include "engine/git_text.hpp"
#include "engine/text.hpp"
#include "engine/unmerged.hpp"

namespace veltrin::engine {

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// git's own words for a failed run: its standard error without the final
// line break, or `fallback` when it said nothing.
std::string gits_reason(const std::string& err, std::string_view fallback) {
  std::string text = decode_lossy(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::string(fallback);
  return text;
}

std::string size_text(std::size_t bytes) {
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Fails with git's words when `path` names nothing in the index or in HEAD
// (reset would quietly do nothing). The index alone decides in a repository
// without commits, where there is no HEAD to look at.
Result<void> check_known_path(const RepoEngine& engine, const std::string& path) {
  // Only the verdict matters: the list of matches stays unread.
  auto in_index = run_git_read(engine.root, {"ls-files", "--error-unmatch", "--", path}, 0);
  if (!in_index) return tl::unexpected(in_index.error());
  if (in_index->exit_code == 0) return {};
  auto in_head =
      run_git_read(engine.root, {"ls-files", "--error-unmatch", "--with-tree=HEAD", "--", path}, 0);
  if (!in_head) return tl::unexpected(in_head.error());
  if (in_head->exit_code == 0) return {};
  return fail(gits_reason(in_index->err, "git reset failed"));
}

// One run of git that changes the index. With `git_reason` its output is
// captured, and on failure git's own words (standard error, else standard
// output) are left there; otherwise it goes where `child_stdout` says.
Result<int> run_index_update(const RepoEngine& engine, const std::vector<std::string>& args,
                             ChildStdout child_stdout, std::string* git_reason) {
  if (!git_reason) return run_git_passthrough(engine.root, args, child_stdout);
  auto run = run_git_captured(engine.root, args);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) *git_reason = gits_reason(run->err.empty() ? run->out : run->err, "");
  return run->exit_code;
}

}  // namespace

std::string capped_output_text(CapturedRun&& run, std::size_t max_bytes) {
  if (run.out_size <= run.out.size()) return as_text(std::move(run.out));
  // Cut: keep whole lines, so that no character is split either.
  if (auto lf = run.out.rfind('\n'); lf != std::string::npos) run.out.resize(lf + 1);
  std::string text = as_text(std::move(run.out));
  text += "\n[diff cut at " + size_text(max_bytes) + " of " + std::to_string(run.out_size) +
          " bytes; run git diff for the whole text]\n";
  return text;
}

Result<std::string> get_diff(const RepoEngine& engine, const std::optional<std::string>& path,
                             bool staged, std::size_t max_bytes) {
  // Optional locks off is not enough here: git diff (2.39) writes the index
  // back whenever it skipped two or more files whose stat data alone
  // changed, unless it is told not to refresh the index at all.
  std::vector<std::string> args{"-c", "diff.autoRefreshIndex=false", "diff"};
  if (staged) args.emplace_back("--cached");
  if (path) {
    args.emplace_back("--");
    args.push_back(*path);
  }
  auto run = run_git_read(engine.root, args, max_bytes);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return fail(gits_reason(run->err, "git diff failed"));
  return capped_output_text(std::move(*run), max_bytes);
}

Result<std::string> get_untracked_diff(const RepoEngine& engine, const std::string& path,
                                       std::size_t max_bytes) {
  // Only what the status lists as untracked: never a file of .git, an
  // ignored file (where secrets usually live) or a tracked one. Literal
  // pathspecs, so that "*" matches only a file named "*".
  auto listed = run_git_read(engine.root, {"--literal-pathspecs", "ls-files", "-z", "--others",
                                           "--exclude-standard", "--", path});
  if (!listed) return tl::unexpected(listed.error());
  if (path.empty() || listed->exit_code != 0 || listed->out != path + '\0')
    return fail("Not an untracked file: " + path);
  // git diff --no-index reads what it is given: make sure that is a regular
  // file (or a link to one) that stays beneath the root.
  auto place = locate_beneath(engine.root, path);
  if (!place) return tl::unexpected(place.error());
  auto file = open_regular_file(*place);
  if (!file) return tl::unexpected(file.error());

  // Exit code 1 means "there are differences", the normal case here.
  auto run = run_git_read(engine.root,
                          {"diff", "--no-index", "--no-color", "--no-ext-diff", "--", "/dev/null", path},
                          max_bytes);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0 && run->exit_code != 1) return fail(gits_reason(run->err, "git diff failed"));
  return capped_output_text(std::move(*run), max_bytes);
}

Result<void> stage_path(const RepoEngine& engine, const std::string& path, ChildStdout child_stdout,
                        std::string* git_reason) {
  // Staging an unmerged file marks it resolved, so one that still holds
  // conflict markers would go into the next commit with them.
  if (auto refused = refuse_unresolved_markers(engine, path); !refused) return refused;
  // "--" first, so that a path beginning with a hyphen is a name, never an option.
  auto code = run_index_update(engine, {"add", "--", path}, child_stdout, git_reason);
  if (!code) return tl::unexpected(code.error());
  if (*code != 0) return fail("git add failed");
  return {};
}

Result<void> unstage_path(const RepoEngine& engine, const std::string& path, ChildStdout child_stdout,
                          std::string* git_reason) {
  if (auto known = check_known_path(engine, path); !known) return known;
  auto code = run_index_update(engine, {"reset", "HEAD", "--", path}, child_stdout, git_reason);
  if (!code) return tl::unexpected(code.error());
  if (*code != 0) return fail("git reset failed");
  return {};
}

Result<std::string> create_commit(const RepoEngine& engine, const std::string& message,
                                  std::string* git_reason) {
  auto run = run_git_captured(engine.root, {"commit", "-m", message});
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) {
    // Its standard error is in the message already.
    if (git_reason && run->err.empty()) *git_reason = gits_reason(run->out, "");
    return fail("Commit failed: " + decode_lossy(run->err));
  }
  return decode_lossy(run->out);
}

}  // namespace veltrin::engine
