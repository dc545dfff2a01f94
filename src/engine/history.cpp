#include "engine/history.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/changes.hpp"
#include "engine/git_runner.hpp"
#include "engine/git_text.hpp"
#include "engine/text.hpp"

namespace veltrin::engine {

namespace {

// git's -z output: a NUL after every field but the last of the last commit
// (NUL between commits too). No commit can hold a NUL, so no subject or
// author, whatever bytes it carries, can split or add a record.
constexpr char kSeparator = '\0';
constexpr char kPrettyFormat[] = "--pretty=format:%H%x00%h%x00%an%x00%ae%x00%at%x00%P%x00%s";
constexpr std::size_t kFieldCount = 7;

// `text` without white space at its end.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// `text` without white space at its start.
std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Author, e-mail, author time and parents, from four fields in that order:
// what a log record and a shown commit share.
template <class Record>
void fill_author_and_parents(Record& record, const std::string_view* fields) {
  record.author = fields[0];
  record.email = fields[1];
  record.timestamp = parse_timestamp(fields[2]);
  for (std::string_view parent : split_whitespace(fields[3])) record.parents.emplace_back(parent);
}

}  // namespace

std::int64_t parse_timestamp(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return 0;
  // Accumulate as a negative number so that the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < kMin / 10 || (value == kMin / 10 && digit > -(kMin % 10))) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return 0;
  return -value;
}

std::vector<CommitInfo> parse_log_records(std::string_view text) {
  std::vector<CommitInfo> commits;
  // Sizing the list once spares the copies (and the fresh pages) of growing
  // it ten thousand commits at a time.
  const auto separators = static_cast<std::size_t>(std::count(text.begin(), text.end(), kSeparator));
  commits.reserve((separators + 1) / kFieldCount);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string_view fields[kFieldCount];
    std::size_t count = 0;
    for (; count < kFieldCount && pos <= text.size(); ++count) {
      std::size_t end = text.find(kSeparator, pos);
      if (end == std::string_view::npos) end = text.size();
      fields[count] = text.substr(pos, end - pos);
      pos = end + 1;
    }
    if (count < kFieldCount) break;  // a cut-off last commit
    CommitInfo commit;
    // The trims keep what the line-based format gave: white space around a
    // whole record (the subject's trailing spaces) is not part of it.
    commit.hash = trim_start(fields[0]);
    commit.short_hash = fields[1];
    fill_author_and_parents(commit, fields + 2);
    commit.message = trim_end(fields[6]);
    commits.push_back(std::move(commit));
  }
  return commits;
}

Result<std::vector<CommitInfo>> get_log(const RepoEngine& engine, std::uint64_t limit) {
  auto run = run_git_read(engine.root, {"log", "-z", "-n" + std::to_string(limit), kPrettyFormat});
  if (!run) return tl::unexpected(run.error());
  const std::string text = as_text(std::move(run->out));
  return parse_log_records(text);
}

bool is_commit_hash_text(std::string_view text) {
  if (text.size() < 4 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<CommitDetail> parse_commit_detail(std::string_view text) {
  constexpr std::size_t kHeadFields = 6;
  std::string_view fields[kHeadFields];
  std::size_t pos = 0;
  for (auto& field : fields) {
    const std::size_t end = text.find(kSeparator, pos);
    if (end == std::string_view::npos) return std::nullopt;
    field = text.substr(pos, end - pos);
    pos = end + 1;
  }
  CommitDetail detail;
  detail.hash = fields[0];
  fill_author_and_parents(detail, fields + 1);
  detail.message = trim_end(fields[5]);
  // git puts a blank line between the format's text and the patch.
  std::string_view diff = text.substr(pos);
  while (!diff.empty() && diff.front() == '\n') diff.remove_prefix(1);
  detail.diff = diff;
  return detail;
}

Result<std::optional<CommitDetail>> show_commit(const RepoEngine& engine, std::string_view hash,
                                                std::size_t max_bytes) {
  if (!is_commit_hash_text(hash)) return fail("Invalid commit hash: " + std::string(hash));
  // "^{commit}" so that a tree or blob id is not shown as one; options end
  // before the name and paths after it, so nothing can be read as either.
  // A merge is shown against its first parent, as it changed the branch.
  auto run = run_git_read(engine.root,
                          {"show", "--no-color", "--no-ext-diff", "--diff-merges=first-parent",
                           "--patch", "--format=%H%x00%an%x00%ae%x00%at%x00%P%x00%B%x00",
                           "--end-of-options", std::string(hash) + "^{commit}", "--"},
                          max_bytes);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return std::optional<CommitDetail>{};
  return parse_commit_detail(capped_output_text(std::move(*run), max_bytes));
}

Result<std::string> read_head_commit(const RepoEngine& engine) {
  auto run = run_git_read(engine.root, {"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return std::string();
  return std::string(trim(as_text(std::move(run->out))));
}

}  // namespace veltrin::engine
