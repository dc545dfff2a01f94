/*
 * Builds the terminal reports: the `ui` banner and index summary, status, log, diff and conflicts.
 * Each printer fills one Report, which escapes repository text through append_visible, wraps it in
 * SGR colour codes when color_enabled() says so, and writes everything in one go when it is
 * destroyed. The run_* functions fetch data from the engine, hand it to a printer and pass any
 * engine error up unchanged without printing it. The colour decision is taken once per process, so
 * the pager asks for it before standard output becomes a pipe.
 */
#include "main/reports.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/changes.hpp"
#include "engine/history.hpp"
#include "engine/status.hpp"
#include "engine/text.hpp"
#include "platform/stdio.hpp"

namespace veltrin::reports {

namespace {

using engine::for_each_line;

// SGR parameters: styles first, then the colour.
namespace sgr {
constexpr std::string_view kBoldCyan = "1;36", kBoldGreen = "1;32", kBoldYellow = "1;33",
                           kBoldRed = "1;31", kBoldMagenta = "1;35", kDimWhite = "2;37",
                           kDim = "2", kGreen = "32", kRed = "31", kYellow = "33", kCyan = "36",
                           kMagenta = "35", kWhite = "37";
}  // namespace sgr

constexpr std::string_view kRule = "=========================================================";
static_assert(kRule.size() == 57);
constexpr std::string_view kTitle = "  VELTRIN (GIT WORKING-COPY CONSOLE)";
constexpr std::string_view kSlogan = "  One working copy: terminal reports, MCP tools and the Web HUD";

// Whether byte `i` of `s` starts a control character: C0 but tab, DEL, or
// C1 (U+0080 to U+009F, written C2 80 to C2 9F in UTF-8).
bool control_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Line feed counts as a control too, so a newline inside a subject or path comes out as \n; only
  // lf() writes a real one.
  if (c < 0x20) return c != '\t';
  if (c == 0x7f) return true;
  // A lone C2 as the last byte, or C2 followed by anything outside 80..9F, is left as ordinary
  // text.
  return c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

// Appends `s` with its control characters written the way git quotes them in
// paths (quote_c_style): \a \b \n \v \f \r, any other byte as three octal
// digits (ESC is \033, DEL \177, U+009B \302\233). Text from a repository
// (subjects, authors, paths, branch, diff lines) then cannot drive the
// terminal: no clipboard writes, screen clears or planted links.
void append_visible(std::string& out, std::string_view s) {
  // `done` marks the start of the run not yet copied, so clean stretches go out in one append
  // instead of byte by byte.
  std::size_t done = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!control_at(s, i)) continue;
    out.append(s.substr(done, i - done));
    // A C1 character is two bytes and both are escaped, which keeps the output valid UTF-8.
    const std::size_t width = static_cast<unsigned char>(s[i]) == 0xc2 ? 2 : 1;
    for (std::size_t k = 0; k < width; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      static constexpr std::string_view kNamed = "abtnvfr";
      // Bytes 7 to 13 index kNamed from 0 to 6: LF is 10, so 10 - 7 = 3 gives 'n' and the output
      // is \n.
      if (c >= '\a' && c <= '\r') {
        out.push_back('\\');
        out.push_back(kNamed[c - '\a']);
      } else {
        // Three octal digits from the top 2, middle 3 and low 3 bits: ESC is 27, giving 0, 3 and
        // 3, so \033.
        const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                              static_cast<char>('0' + (c & 7))};
        out.append(octal, sizeof octal);
      }
    }
    // Steps over the second byte of a pair; the loop's ++i then moves past it.
    i += width - 1;
    done = i + 1;
  }
  // The tail after the last control character, or the whole string when there is none.
  out.append(s.substr(done));
}

// A report is built whole in memory and leaves in one write, so a long history
// costs one system call instead of one per line. Every text goes through
// append_visible; only line feeds and our own colour codes are written raw.
class Report {
 public:
  // Colour is fixed when the report is built, so one report never mixes coloured and plain spans.
  Report() : color_(color_enabled()) { text_.reserve(4096); }

  Report& plain(std::string_view s) {
    append_visible(text_, s);
    return *this;
  }
  // 24 bytes hold the 20 digits of the largest uint64, so to_chars cannot run out of room and its
  // error code is not checked.
  Report& number(std::uint64_t n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    text_.append(buf, static_cast<std::size_t>(end - buf));
    return *this;
  }
  // The codes are our own constants and go in raw; only `s` is escaped. The reset after each span
  // keeps a colour from running into the next text.
  Report& paint(std::string_view codes, std::string_view s) {
    if (!color_) return plain(s);
    text_.append("\x1b[").append(codes).append("m");
    append_visible(text_, s);
    text_.append("\x1b[0m");
    return *this;
  }
  Report& lf() {
    text_.push_back('\n');
    return *this;
  }
  // Lets printers reserve capacity up front for large reports.
  std::string& text() { return text_; }

  // The only write: output appears when the Report leaves scope, so the early returns in the
  // printers still print their one line.
  ~Report() {
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    std::fflush(stdout);
  }

 private:
  bool color_;
  std::string text_;
};

// False when the variable is unset; otherwise an exact, case-sensitive match.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the counted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked through for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// These bounds keep the year at four digits for put_padded; anything outside them is printed as
// "Unknown".
constexpr std::int64_t kFirstDay = days_from_civil(1, 1, 1);
constexpr std::int64_t kLastDay = days_from_civil(9999, 12, 31);

// Writes exactly `width` digits from right to left, zero-padded; higher digits that do not fit are
// dropped.
void put_padded(char*& out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += width;
}

// git's own names for the seven unmerged code pairs (as `git status` words them).
std::string_view unmerged_kind(char x, char y) {
  if (x == 'D' && y == 'D') return "both deleted";
  if (x == 'A' && y == 'U') return "added by us";
  if (x == 'U' && y == 'D') return "deleted by them";
  if (x == 'U' && y == 'A') return "added by them";
  if (x == 'D' && y == 'U') return "deleted by us";
  if (x == 'A' && y == 'A') return "both added";
  return "both modified";
}

// Looks up the chunks by exact path, one linear scan per call; null means git lists the path as
// unmerged but no chunks were read for it.
const engine::ConflictFile* chunks_of(const std::vector<engine::ConflictFile>& conflicts,
                                      const std::string& path) {
  for (const auto& file : conflicts)
    if (file.file_path == path) return &file;
  return nullptr;
}

}  // namespace

std::string describe_unmerged(const engine::UnmergedFile& file) {
  using engine::UnmergedReading;
  // The switch covers the five readings; the final return is reached only for a value outside
  // them.
  std::string out(unmerged_kind(file.staged_code, file.unstaged_code));
  switch (file.reading) {
    case UnmergedReading::Markers:
      return out + ": conflict markers; resolve its chunks, then stage (git add) it";
    case UnmergedReading::NoMarkers:
      return out + ": no conflict markers; decide by staging (git add) or removing (git rm) it";
    case UnmergedReading::NotUtf8:
      return out + ": not UTF-8 text, so its chunks are not shown; edit it by hand, then stage (git add) or remove (git rm) it";
    case UnmergedReading::Unreadable:
      return out + ": the file cannot be read; settle it by hand, then stage (git add) or remove (git rm) it";
    case UnmergedReading::Missing:
      return out + ": not in the work tree; decide by removing (git rm) it or by restoring a side (git checkout --ours or --theirs) and staging it";
  }
  return out;
}

// For example, -1 gives days 0 and secs -1, which become 86399 and -1, so the result is
// "1969-12-31 23:59".
std::string format_utc_minute(std::int64_t timestamp) {
  // Floor division, so that times before 1970 land on the right day.
  std::int64_t days = timestamp / 86400;
  std::int64_t secs = timestamp % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  if (days < kFirstDay || days > kLastDay) return "Unknown";
  // civil_from_days, the inverse of days_from_civil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // A January or February date moves back into its calendar year, undoing the shift made in
  // days_from_civil.
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
  // "YYYY-MM-DD HH:MM" is exactly 16 characters, and the string is built from the range, so no
  // terminator is needed.
  char buf[16];
  char* p = buf;
  put_padded(p, static_cast<unsigned>(year), 4);
  *p++ = '-';
  put_padded(p, month, 2);
  *p++ = '-';
  put_padded(p, day, 2);
  *p++ = ' ';
  put_padded(p, static_cast<unsigned>(secs / 3600), 2);
  *p++ = ':';
  // Seconds are dropped, not rounded: 59 seconds past a minute still shows that minute.
  put_padded(p, static_cast<unsigned>(secs / 60 % 60), 2);
  return std::string(buf, p);
}

bool color_enabled() {
  // A function-local static, so the environment and terminal are checked only on the first call.
  static const bool enabled = [] {
    // A forcing value other than "0" wins even over NO_COLOR, and colour stays on whether or not
    // the console accepts it.
    if (const char* force = std::getenv("CLICOLOR_FORCE"); force && std::strcmp(force, "0") != 0) {
      (void)platform::enable_console_colour();
      return true;
    }
    // Any value, even an empty one, turns colour off.
    if (std::getenv("NO_COLOR")) return false;
    if (env_is("CLICOLOR", "0")) return false;
    return platform::is_terminal(platform::kStdoutFd) && platform::enable_console_colour();
  }();
  return enabled;
}

void print_hud_banner() {
  Report r;
  r.lf().paint(sgr::kBoldCyan, kRule).lf();
  r.paint(sgr::kBoldGreen, kTitle).lf();
  r.paint(sgr::kWhite, kSlogan).lf();
  r.paint(sgr::kBoldCyan, kRule).lf().lf();
}

void print_hud_summary(const engine::IndexSummary& summary, const std::string& branch) {
  Report r;
  r.paint(sgr::kBoldGreen, "[*] Zero-Copy Index Check:").plain(" ");
  // is_valid picks the label, and the entry count and version are printed after it in both cases.
  if (summary.is_valid) r.paint(sgr::kGreen, "VALID DIRC");
  else r.paint(sgr::kYellow, "EMPTY/RAW");
  r.plain(" (").number(summary.entry_count).plain(" entries, version ").number(summary.version).plain(")").lf();
  r.paint(sgr::kBoldCyan, "[*] Active Branch:").plain(" ").paint(sgr::kBoldYellow, branch).lf().lf();
}

void print_status_report(const engine::RepoStatus& status) {
  Report r;
  // The 16 and 18 bytes per path are rough allowances for the prefix and colour codes; a wrong
  // estimate only costs a reallocation.
  std::size_t estimate = 256 + status.root_dir.size();
  for (const auto& e : status.staged) estimate += e.path.size() + 16;
  for (const auto& e : status.unstaged) estimate += e.path.size() + 16;
  for (const auto& p : status.untracked) estimate += p.size() + 18;
  r.text().reserve(estimate);

  r.lf().paint(sgr::kBoldCyan, "--- REPOSITORY STATUS ---").lf();
  r.plain("Root: ").paint(sgr::kWhite, status.root_dir).lf();
  r.plain("Branch: ").paint(sgr::kBoldGreen, status.current_branch).lf();
  const auto& index = status.index_summary;
  r.plain("Index: ").number(index.entry_count).plain(" entries (").number(index.file_size_bytes);
  r.plain(" bytes, v").number(index.version).plain(")").lf();

  // The unmerged list is preferred; the chunk list is used alone only when git reports no unmerged
  // paths.
  if (!status.unmerged.empty()) {
    // Every unmerged path counts, with or without chunks: a merge is not
    // finished while git still reports one.
    r.lf().paint(sgr::kBoldRed, "(!) CONFLICTS DETECTED: " + std::to_string(status.unmerged.size())).lf();
    for (const auto& file : status.unmerged) {
      r.plain("  ").paint(sgr::kRed, file.path);
      if (const auto* found = chunks_of(status.conflicts, file.path))
        r.plain(" (").number(found->chunks.size()).plain(" chunks)").lf();
      else r.plain(" (").plain(describe_unmerged(file)).plain(")").lf();
    }
  } else if (!status.conflicts.empty()) {
    r.lf().paint(sgr::kBoldRed, "(!) CONFLICTS DETECTED: " + std::to_string(status.conflicts.size())).lf();
    for (const auto& file : status.conflicts) {
      r.plain("  ").paint(sgr::kRed, file.file_path).plain(" (").number(file.chunks.size());
      r.plain(" chunks)").lf();
    }
  }
  if (!status.staged.empty()) {
    r.lf().paint(sgr::kBoldGreen, "Staged Changes:").lf();
    for (const auto& e : status.staged) r.plain("  + ").paint(sgr::kGreen, e.path).lf();
  }
  if (!status.unstaged.empty()) {
    r.lf().paint(sgr::kBoldYellow, "Modified (Unstaged):").lf();
    for (const auto& e : status.unstaged) r.plain("  ~ ").paint(sgr::kYellow, e.path).lf();
  }
  if (!status.untracked.empty()) {
    r.lf().paint(sgr::kDimWhite, "Untracked Files:").lf();
    for (const auto& p : status.untracked) r.plain("  ? ").paint(sgr::kDimWhite, p).lf();
  }
  if (status.staged.empty() && status.unstaged.empty() && status.untracked.empty() &&
      status.conflicts.empty())
    r.lf().paint(sgr::kGreen, "Nothing to commit, working tree clean.").lf();
  r.lf();
}

void print_log_report(const std::vector<engine::CommitInfo>& commits) {
  Report r;
  // The 160 bytes per commit are an estimate for reserving capacity only.
  r.text().reserve(64 + commits.size() * 160);
  // The count is the number of commits returned, which can be fewer than the requested limit.
  r.lf().paint(sgr::kBoldCyan, "--- COMMIT HISTORY (LAST " + std::to_string(commits.size()) + ") ---").lf();
  std::string byline;
  for (const auto& c : commits) {
    // One buffer is reused for every byline so that it is not allocated again for each commit.
    byline.assign(c.author).append(" (").append(format_utc_minute(c.timestamp)).append(")");
    r.paint(sgr::kBoldCyan, "*").plain(" ").paint(sgr::kBoldYellow, c.short_hash).plain(" - ");
    r.paint(sgr::kWhite, c.message).plain(" [").paint(sgr::kDim, byline).plain("]").lf();
  }
  r.lf();
}

void print_diff_report(const std::string& diff) {
  Report r;
  if (engine::is_blank(diff)) {
    r.paint(sgr::kGreen, "No diff changes detected.").lf();
    return;
  }
  // An extra eighth leaves room for colour codes and escapes.
  r.text().reserve(diff.size() + diff.size() / 8);
  for_each_line(diff, [&](std::string_view line) {
    const auto starts = [&](std::string_view p) { return line.substr(0, p.size()) == p; };
    // File headers are tested before the single-character cases; otherwise "+++ b/x" would be
    // painted green as an added line.
    if (line.empty() || starts("+++") || starts("---")) r.plain(line);
    else if (line[0] == '+') r.paint(sgr::kGreen, line);
    else if (line[0] == '-') r.paint(sgr::kRed, line);
    else if (line[0] == '@') r.paint(sgr::kCyan, line);
    else r.plain(line);
    r.lf();
  });
}

namespace {

// Lists each chunk's line range, then its ours and theirs lines, each indented six spaces.
void print_conflict_file(Report& r, const engine::ConflictFile& file) {
  r.lf().plain("File: ").paint(sgr::kBoldYellow, file.file_path).lf();
  for (const auto& chunk : file.chunks) {
    r.plain("  Chunk #").number(chunk.id).plain(" (Lines ").number(chunk.line_start).plain("-");
    r.number(chunk.line_end).plain("):").lf();
    r.plain("    ").paint(sgr::kBoldCyan, "OURS:").lf();
    for_each_line(chunk.ours_content,
                  [&](std::string_view line) { r.plain("      ").paint(sgr::kCyan, line).lf(); });
    r.plain("    ").paint(sgr::kBoldMagenta, "THEIRS:").lf();
    for_each_line(chunk.theirs_content,
                  [&](std::string_view line) { r.plain("      ").paint(sgr::kMagenta, line).lf(); });
  }
}

}  // namespace

void print_conflict_report(const std::vector<engine::ConflictFile>& conflicts,
                           const std::vector<engine::UnmergedFile>& unmerged) {
  Report r;
  if (conflicts.empty() && unmerged.empty()) {
    r.paint(sgr::kGreen, "No merge conflicts detected.").lf();
    return;
  }
  // The unmerged count is used whenever there is one, matching the figure in the status report.
  const std::size_t count = unmerged.empty() ? conflicts.size() : unmerged.size();
  r.lf().paint(sgr::kBoldRed, "FOUND " + std::to_string(count) + " CONFLICT FILE(S):").lf();
  // With no unmerged paths, the chunk files are listed in the order the engine gave them.
  if (unmerged.empty()) {
    for (const auto& file : conflicts) print_conflict_file(r, file);
    return;
  }
  // git's order over all unmerged paths; one without chunks says what it is.
  for (const auto& file : unmerged) {
    if (const auto* found = chunks_of(conflicts, file.path)) {
      print_conflict_file(r, *found);
      continue;
    }
    r.lf().plain("File: ").paint(sgr::kBoldYellow, file.path).lf();
    r.plain("  ").plain(describe_unmerged(file)).lf();
  }
}

// An engine error is returned unprinted; main adds the "Error: " prefix.
engine::Result<void> run_status_command(const engine::RepoEngine& engine) {
  auto status = engine::get_status(engine);
  if (!status) return tl::unexpected(status.error());
  print_status_report(*status);
  return {};
}

engine::Result<void> run_log_command(const engine::RepoEngine& engine, std::uint64_t limit) {
  auto commits = engine::get_log(engine, limit);
  if (!commits) return tl::unexpected(commits.error());
  print_log_report(*commits);
  return {};
}

engine::Result<void> run_diff_command(const engine::RepoEngine& engine,
                                      const std::optional<std::string>& file, bool staged) {
  auto diff = engine::get_diff(engine, file, staged);
  if (!diff) return tl::unexpected(diff.error());
  print_diff_report(*diff);
  return {};
}

engine::Result<void> run_conflicts_command(const engine::RepoEngine& engine) {
  // The same status query as the status report, so both reports see the same conflict and unmerged
  // lists.
  auto status = engine::get_status(engine);
  if (!status) return tl::unexpected(status.error());
  print_conflict_report(status->conflicts, status->unmerged);
  return {};
}

}  // namespace veltrin::reports
