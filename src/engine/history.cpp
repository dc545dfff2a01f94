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

// Unit separator between fields, record separator after each commit.
constexpr char kUnit = '\x1f';
constexpr char kRecord = '\x1e';
constexpr char kPrettyFormat[] = "--pretty=format:%H%x1f%h%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s%x1e";
constexpr std::size_t kFieldCount = 7;

// Splits at unit separators, keeping empty fields; stops after the seventh
// field because anything past it is ignored.
std::size_t split_fields(std::string_view piece, std::string_view (&fields)[kFieldCount]) {
  std::size_t count = 0, pos = 0;
  while (count < kFieldCount) {
    std::size_t sep = piece.find(kUnit, pos);
    if (sep == std::string_view::npos) {
      fields[count++] = piece.substr(pos);
      break;
    }
    fields[count++] = piece.substr(pos, sep - pos);
    pos = sep + 1;
  }
  return count;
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
  // One record separator per commit: sizing the list once spares the copies
  // (and the fresh pages) of growing it ten thousand commits at a time.
  commits.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), kRecord)));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(kRecord, pos);
    if (end == std::string_view::npos) end = text.size();
    // The trim drops the line feed git writes before every commit but the first.
    std::string_view piece = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    std::string_view fields[kFieldCount];
    if (split_fields(piece, fields) < kFieldCount) continue;
    CommitInfo commit;
    commit.hash = fields[0];
    commit.short_hash = fields[1];
    commit.author = fields[2];
    commit.email = fields[3];
    commit.timestamp = parse_timestamp(fields[4]);
    for (std::string_view parent : split_whitespace(fields[5])) commit.parents.emplace_back(parent);
    commit.message = fields[6];
    commits.push_back(std::move(commit));
  }
  return commits;
}

Result<std::vector<CommitInfo>> get_log(const RepoEngine& engine, std::uint64_t limit) {
  auto run = run_git_captured(engine.root, {"log", "-n" + std::to_string(limit), kPrettyFormat});
  if (!run) return tl::unexpected(run.error());
  const std::string text = as_text(std::move(run->out));
  return parse_log_records(text);
}

}  // namespace veltrin::engine
