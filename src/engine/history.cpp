#include "engine/history.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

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
    commit.author = fields[2];
    commit.email = fields[3];
    commit.timestamp = parse_timestamp(fields[4]);
    for (std::string_view parent : split_whitespace(fields[5])) commit.parents.emplace_back(parent);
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

}  // namespace veltrin::engine
