/*
 * Runs the built binary's status, log, diff and conflicts reports against temporary repositories
 * and compares stdout byte for byte, once with colour forced on and once forced off, through a
 * parameterised fixture. Painter builds the expected text for either mode, run sets the colour
 * variable around a single process and removes it afterwards, and index_line rebuilds the index
 * summary line from inspect_index. Other tests call the printing functions in-process and capture
 * file descriptor 1 into a temporary file. They cover how colour is chosen, a missing git,
 * timestamp formatting and the escaping of control characters that come from repository data.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/git_runner.hpp"
#include "engine/index_inspector.hpp"
#include "main/reports.hpp"
#include "support/temp_repo.hpp"

// GCC 12 mistakes `"text" + std::string` for an overlapping copy (bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace veltrin::reports {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

std::string binary() { return testing::veltrin_binary(); }

enum class Colour { Off, On };

// Expected text for either mode: a painted piece is bare text without colour.
struct Painter {
  Colour colour;
  // With colour on, the text is wrapped as ESC [ codes m, the text, then ESC [0m; for example
  // p("1;36", "x") is bold cyan x followed by a reset. With colour off, the codes are dropped and
  // the bare text is returned.
  std::string operator()(const std::string& codes, const std::string& text) const {
    return colour == Colour::On ? "\x1b[" + codes + "m" + text + "\x1b[0m" : text;
  }
};

struct Output {
  // Stays -1 when the binary could not be started at all.
  int exit_code = -1;
  std::string out, err;
};

// Runs the real binary with the scrubbed environment and one colour setting.
Output run(const TempRepo& repo, Colour colour, std::vector<std::string> args) {
  // Scrubbing first keeps inherited git variables from changing the output. The colour variable
  // set next is inherited by the child, and it is removed after the run because it stays in this
  // process's environment for later tests.
  testing::scrub_git_environment();
  // CLICOLOR_FORCE colours output even though stdout is a pipe, and NO_COLOR keeps it plain, as
  // ReportColour below confirms.
  if (colour == Colour::On) testing::set_env("CLICOLOR_FORCE", "1");
  else testing::set_env("NO_COLOR", "1");
  args.insert(args.begin(), {"--repo", repo.path().string()});
  auto result = engine::run_captured(binary(), args, repo.path());
  testing::unset_env("CLICOLOR_FORCE");
  testing::unset_env("NO_COLOR");
  // A launch failure becomes exit code -1 with the reason in err, so the caller's EXPECTs fail and
  // show that reason.
  if (!result) return {-1, "", result.error().message};
  return {result->exit_code, result->out, result->err};
}

// Builds the expected index line; an index with 3 entries, 400 bytes and version 2 gives "Index: 3
// entries (400 bytes, v2)". The repository must already have an index file;
// StatusWithoutAnIndexFile writes its zero line literally.
std::string index_line(const TempRepo& repo) {
  auto summary = engine::inspect_index(repo.path() / ".git");
  return "Index: " + std::to_string(summary->entry_count) + " entries (" +
         std::to_string(summary->file_size_bytes) + " bytes, v" + std::to_string(summary->version) + ")\n";
}

// Every TEST_P gets a fresh repository and a Painter for the colour mode the suite was
// instantiated with.
class ReportTest : public ::testing::TestWithParam<Colour> {
 protected:
  Painter p{GetParam()};
  TempRepo repo;
};

// The name generator turns the parameter into Plain or Colour, so each test appears twice under
// readable names.
INSTANTIATE_TEST_SUITE_P(BothModes, ReportTest, ::testing::Values(Colour::Off, Colour::On),
                         [](const auto& info) { return info.param == Colour::On ? "Colour" : "Plain"; });

TEST_P(ReportTest, StatusOfACleanTree) {
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  const Output o = run(repo, GetParam(), {"status"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // The root is compared in canonical form, so a temporary folder reached through a symbolic link
  // still matches what the report prints.
  EXPECT_EQ(o.out, "\n" + p("1;36", "--- REPOSITORY STATUS ---") + "\nRoot: " + p("37", testing::path_text(testing::canonical_root(repo.path()))) +
                       "\nBranch: " + p("1;32", "main") + "\n" + index_line(repo) + "\n" +
                       p("32", "Nothing to commit, working tree clean.") + "\n\n");
  EXPECT_EQ(o.err, "");
}

// The tree holds one path of each kind: a conflicted c.txt, a staged s.txt and an untracked u.txt.
// The conflicted file appears twice, under the conflicts heading with its chunk count and again
// under Modified (Unstaged). The sections always follow the order conflicts, staged, modified,
// untracked.
TEST_P(ReportTest, StatusWithEverySection) {
  repo.make_conflict("c.txt", "a\nb\nc\n", "a\nours\nc\n", "a\ntheirs\nc\n");
  repo.write("s.txt", "staged\n");
  repo.git({"add", "s.txt"});
  repo.write("u.txt", "untracked\n");
  const Output o = run(repo, GetParam(), {"status"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "\n" + p("1;36", "--- REPOSITORY STATUS ---") + "\nRoot: " + p("37", testing::path_text(testing::canonical_root(repo.path()))) +
                       "\nBranch: " + p("1;32", "main") + "\n" + index_line(repo) +
                       "\n" + p("1;31", "(!) CONFLICTS DETECTED: 1") + "\n  " + p("31", "c.txt") + " (1 chunks)\n" +
                       "\n" + p("1;32", "Staged Changes:") + "\n  + " + p("32", "s.txt") + "\n" +
                       "\n" + p("1;33", "Modified (Unstaged):") + "\n  ~ " + p("33", "c.txt") + "\n" +
                       "\n" + p("2;37", "Untracked Files:") + "\n  ? " + p("2;37", "u.txt") + "\n\n");
}

// Before anything is added there is no index file, and the index line prints zeros instead of
// failing.
TEST_P(ReportTest, StatusWithoutAnIndexFile) {
  repo.write("only.txt", "x\n");
  const Output o = run(repo, GetParam(), {"status"});
  EXPECT_EQ(o.out, "\n" + p("1;36", "--- REPOSITORY STATUS ---") + "\nRoot: " + p("37", testing::path_text(testing::canonical_root(repo.path()))) +
                       "\nBranch: " + p("1;32", "main") + "\nIndex: 0 entries (0 bytes, v0)\n" +
                       "\n" + p("2;37", "Untracked Files:") + "\n  ? " + p("2;37", "only.txt") + "\n\n");
}

// Commits are listed newest first, each with a bullet, abbreviated hash, subject and author with
// minute-precision time. Both commits share one byline, so the author and time are set by the
// repository fixture, not by the clock.
TEST_P(ReportTest, LogListsCommitsNewestFirst) {
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  repo.write("a.txt", "2\n");
  repo.commit_all("second");
  // rev-parse output ends with a line feed, which is cut off; the remaining hash matches the
  // abbreviation the report prints.
  const auto short_hash = [&](const char* rev) {
    std::string h = repo.git({"rev-parse", "--short", rev});
    return h.substr(0, h.size() - 1);
  };
  const std::string byline = p("2", "Test Author (2024-01-02 03:04)");
  const Output o = run(repo, GetParam(), {"log", "--limit", "5"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "\n" + p("1;36", "--- COMMIT HISTORY (LAST 2) ---") + "\n" +
                       p("1;36", "*") + " " + p("1;33", short_hash("HEAD")) + " - " + p("37", "second") + " [" +
                       byline + "]\n" + p("1;36", "*") + " " + p("1;33", short_hash("HEAD~1")) + " - " +
                       p("37", "first") + " [" + byline + "]\n\n");

  // A limit of 0 still prints the heading, reading LAST 0, but lists no commits.
  const Output none = run(repo, GetParam(), {"log", "--limit", "0"});
  EXPECT_EQ(none.out, "\n" + p("1;36", "--- COMMIT HISTORY (LAST 0) ---") + "\n\n");
}

// With no commits, log still succeeds and reports zero.
TEST_P(ReportTest, LogOfAnEmptyRepository) {
  const Output o = run(repo, GetParam(), {"log"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, "\n" + p("1;36", "--- COMMIT HISTORY (LAST 0) ---") + "\n\n");
}

// The lines before "--- a/f.txt" hold blob hashes, so they are taken from git itself. Only hunk
// headers, removals and additions are coloured, while file headers and context lines stay plain;
// the trailing empty added line shows that a lone + is still coloured.
TEST_P(ReportTest, DiffColoursEachKindOfLine) {
  repo.write("f.txt", "keep\nold\n");
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  repo.commit_all("first");
  repo.write("f.txt", "keep\nnew\n\n");
  const std::string raw = repo.git({"diff", "--", "f.txt"});
  const std::string header = raw.substr(0, raw.find("--- a/f.txt"));
  const Output o = run(repo, GetParam(), {"diff", "--file", "f.txt"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, header + "--- a/f.txt\n+++ b/f.txt\n" + p("36", "@@ -1,2 +1,3 @@") + "\n keep\n" +
                       p("31", "-old") + "\n" + p("32", "+new") + "\n" + p("32", "+") + "\n");

  // Carriage returns of the diff text are not printed.
  repo.write("crlf.txt", "one\r\nTWO\r\n");
  const Output crlf = run(repo, GetParam(), {"diff", "--file", "crlf.txt"});
  // Searched with find because the header lines are not rebuilt for this file.
  EXPECT_NE(crlf.out.find(p("31", "-two") + "\n" + p("32", "+TWO") + "\n"), std::string::npos) << crlf.out;
  EXPECT_EQ(crlf.out.find('\r'), std::string::npos);
}

// An unchanged tree, an empty staged diff and a path git does not know all give the same message
// and exit code 0.
TEST_P(ReportTest, EmptyDiffsSayNoChanges) {
  repo.write("f.txt", "x\n");
  repo.commit_all("first");
  const std::string none = p("32", "No diff changes detected.") + "\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"diff"},
                                               {"diff", "--staged"},
                                               {"diff", "--file", "no-such-file"}}) {
    const Output o = run(repo, GetParam(), args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, none) << args.back();
  }
}

// A path git refuses is an error with git's words, not "no changes".
TEST_P(ReportTest, DiffThatGitRefusesFailsWithGitsReason) {
  repo.write("f.txt", "x\n");
  repo.commit_all("first");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each message is "Error: " followed by git's own fatal line. The repository path at the end
  // varies, so only the prefix is compared.
  const std::vector<Case> cases = {
      {{"diff", "--file", ""}, "Error: fatal: empty string is not a valid pathspec."},
      {{"diff", "--file", "../../etc/passwd"},
       "Error: fatal: ../../etc/passwd: '../../etc/passwd' is outside repository at "},
      {{"diff", "--staged", "--file", "/etc/passwd"}, "Error: fatal: /etc/passwd: '/etc/passwd' is outside repository at "},
  };
  for (const auto& c : cases) {
    const Output o = run(repo, GetParam(), c.args);
    EXPECT_EQ(o.exit_code, 1) << c.args.back();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
  }
}

// Commit subjects, authors, paths and diff lines come from whoever wrote the
// repository; written raw they could set the clipboard (OSC 52), clear the
// screen or plant links. Only our own colour codes may reach the terminal.
TEST_P(ReportTest, ControlCharactersFromTheRepositoryAreShownNotSent) {
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  // --cleanup=verbatim keeps the control bytes in the subject. The author name carries a colour
  // escape, and the subject carries an OSC sequence ended by BEL, a DEL and a C1 control encoded
  // as two UTF-8 bytes.
  repo.git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "--author=Ev\x1b[31mil <e@x>", "-m",
            "osc \x1b]52;c;aGk=\x07 del\x7f c1\xC2\x9B end"});
  repo.write("a.txt", "tab\there \x1b[2J bell\x07\n");
  repo.git({"add", "a.txt"});
#ifndef _WIN32  // Windows names hold neither control characters nor "\\"
  repo.write("x\x1b]8;;h\x1b\\.txt", "u\n");
#endif
  // After staging, a bare carriage return is written into the work-tree copy, so it shows in the
  // unstaged diff.
  repo.write("a.txt", "cr\rmid\n");
  struct Case {
    std::vector<std::string> args;
    std::string shows;
  };
  // Control bytes are printed as C-style escapes: ESC as \033, BEL as \a, DEL as \177, CR as \r,
  // and each byte of the C1 control as its own octal escape. The tab stays as it is, and the
  // backslashes are doubled only because these are C++ literals.
  std::vector<Case> cases = {
      {{"log"}, p("37", "osc \\033]52;c;aGk=\\a del\\177 c1\\302\\233 end")},
      {{"log"}, p("2", "Ev\\033[31mil (2024-01-02 03:04)")},
      {{"diff", "--staged"}, p("32", "+tab\there \\033[2J bell\\a")},
      {{"diff"}, p("32", "+cr\\rmid")},
  };
#ifndef _WIN32
  // A raw string avoids doubling the backslashes in the escaped file name.
  cases.push_back({{"status"}, p("2;37", R"(x\033]8;;h\033\.txt)")});
#endif
  for (const auto& c : cases) {
    const Output o = run(repo, GetParam(), c.args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find(c.shows), std::string::npos) << c.args[0] << ": " << o.out;
    // Every colour code the reports emit is erased first. Any escape, bell, DEL or CR still left
    // must then have come from repository data unescaped.
    std::string ours_removed = o.out;
    for (const char* code : {"\x1b[0m", "\x1b[1;36m", "\x1b[1;33m", "\x1b[37m", "\x1b[2m", "\x1b[32m",
                                    "\x1b[31m", "\x1b[36m", "\x1b[1;32m", "\x1b[2;37m", "\x1b[1;31m", "\x1b[33m",
                                    "\x1b[1;33m"})
      for (auto at = ours_removed.find(code); at != std::string::npos; at = ours_removed.find(code))
        ours_removed.erase(at, std::string_view(code).size());
    for (char bad : {'\x1b', '\x07', '\x7f', '\r'})
      EXPECT_EQ(ours_removed.find(bad), std::string::npos) << c.args[0] << ": " << o.out;
    // The C1 control is checked as a byte pair, since either byte alone may occur inside ordinary
    // UTF-8.
    EXPECT_EQ(ours_removed.find("\xC2\x9B"), std::string::npos) << c.args[0];
  }
}

TEST_P(ReportTest, ConflictReport) {
  const Output clean = run(repo, GetParam(), {"conflicts"});
  // On a repository with no merge in progress, the report is the single green line.
  EXPECT_EQ(clean.out, p("32", "No merge conflicts detected.") + "\n");

  repo.make_conflict("c.txt", "a\nb\nc\n", "a\nours\nc\n", "a\ntheirs\nc\n");
  const Output o = run(repo, GetParam(), {"conflicts"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "\n" + p("1;31", "FOUND 1 CONFLICT FILE(S):") + "\n\nFile: " + p("1;33", "c.txt") + "\n" +
                       "  Chunk #1 (Lines 2-6):\n    " + p("1;36", "OURS:") + "\n      " + p("36", "ours") +
                       "\n    " + p("1;35", "THEIRS:") + "\n      " + p("35", "theirs") + "\n");

  // An empty side prints no lines; CR LF content prints without the CR.
  repo.write("c.txt", "<<<<<<< HEAD\r\n=======\r\nt1\r\nt2\r\n>>>>>>> feature\r\n");
  const Output empty = run(repo, GetParam(), {"conflicts"});
  EXPECT_EQ(empty.out, "\n" + p("1;31", "FOUND 1 CONFLICT FILE(S):") + "\n\nFile: " + p("1;33", "c.txt") +
                           "\n  Chunk #1 (Lines 1-5):\n    " + p("1;36", "OURS:") + "\n    " +
                           p("1;35", "THEIRS:") + "\n      " + p("35", "t1") + "\n      " + p("35", "t2") + "\n");
}

// Unmerged paths without chunks (deleted on one side, not UTF-8, markers
// already taken out) once made `conflicts` say there were none.
TEST_P(ReportTest, UnmergedPathsWithoutChunksAreNamed) {
  // All three files change on both branches. The feature branch deletes gone.txt while main edits
  // it, latin1.txt gets byte 0xE9 on both sides, and with space.txt gets an ordinary text
  // conflict.
  repo.write("gone.txt", "base\n");
  repo.write("latin1.txt", "base\n");
  repo.write("with space.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "feature"});
  std::filesystem::remove(repo.path() / "gone.txt");
  repo.write("latin1.txt", "caf\xE9 theirs\n");
  repo.write("with space.txt", "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("gone.txt", "changed by us\n");
  repo.write("latin1.txt", "caf\xE9 ours\n");
  repo.write("with space.txt", "ours\n");
  repo.commit_all("ours");
  // git merge exits 1 when it stops with conflicts.
  EXPECT_EQ(repo.git_status_code({"merge", "-q", "--no-edit", "feature"}), 1);

  // A file with no chunks to show still gets a line saying how to settle it.
  const std::string gone =
      "deleted by them: no conflict markers; decide by staging (git add) or removing (git rm) it";
  const std::string latin1 =
      "both modified: not UTF-8 text, so its chunks are not shown; edit it by hand, then stage "
      "(git add) or remove (git rm) it";
  const Output o = run(repo, GetParam(), {"conflicts"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // The files are listed in path order. The file name with a space is printed as it is, without
  // quoting.
  EXPECT_EQ(o.out, "\n" + p("1;31", "FOUND 3 CONFLICT FILE(S):") + "\n" +
                       "\nFile: " + p("1;33", "gone.txt") + "\n  " + gone + "\n" +
                       "\nFile: " + p("1;33", "latin1.txt") + "\n  " + latin1 + "\n" +
                       "\nFile: " + p("1;33", "with space.txt") + "\n" +
                       "  Chunk #1 (Lines 1-5):\n    " + p("1;36", "OURS:") + "\n      " + p("36", "ours") +
                       "\n    " + p("1;35", "THEIRS:") + "\n      " + p("35", "theirs") + "\n");

  // status repeats the same explanations in parentheses where a normal conflicted file shows its
  // chunk count.
  const Output st = run(repo, GetParam(), {"status"});
  EXPECT_NE(st.out.find("\n" + p("1;31", "(!) CONFLICTS DETECTED: 3") + "\n" +
                        "  " + p("31", "gone.txt") + " (" + gone + ")\n" +
                        "  " + p("31", "latin1.txt") + " (" + latin1 + ")\n" +
                        "  " + p("31", "with space.txt") + " (1 chunks)\n"),
            std::string::npos)
      << st.out;

  // Settled by hand and staged: git reports nothing unmerged, and neither do we.
  repo.git({"rm", "-q", "gone.txt"});
  repo.write("latin1.txt", "caf\xE9\n");
  repo.write("with space.txt", "both\n");
  repo.git({"add", "latin1.txt", "with space.txt"});
  // Once every path is staged or removed, conflicts prints the same message as a repository with
  // no merge.
  EXPECT_EQ(run(repo, GetParam(), {"conflicts"}).out, p("32", "No merge conflicts detected.") + "\n");
}

// Colour depends on the variables and on whether stdout is a terminal; run_captured uses a pipe,
// so with nothing set the output is plain. CLICOLOR_FORCE set to anything but 0, even empty, turns
// colour on and wins over NO_COLOR. NO_COLOR, even empty, keeps output plain, and CLICOLOR alone
// cannot colour a pipe.
TEST(ReportColour, DecidedByTheVariablesAndTheOutputDevice) {
  TempRepo repo;
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {{}, false},  // a pipe is no terminal
      {{{"CLICOLOR_FORCE", "1"}}, true},
      {{{"CLICOLOR_FORCE", ""}}, true},
      {{{"CLICOLOR_FORCE", "0"}}, false},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, true},
      {{{"NO_COLOR", ""}}, false},
      {{{"CLICOLOR", "1"}}, false},
  };
  for (const auto& c : cases) {
    testing::scrub_git_environment();
    for (const auto& [name, value] : c.env) testing::set_env(name, value);
    auto result = engine::run_captured(binary(), {"--repo", repo.path().string(), "conflicts"}, repo.path());
    for (const auto& [name, value] : c.env) testing::unset_env(name);
    ASSERT_TRUE(result);
    // Any ESC byte counts as colour, since the report on a repository without conflicts prints one
    // painted line.
    EXPECT_EQ(result->out.find('\x1b') != std::string::npos, c.coloured)
        << (c.env.empty() ? "(none)" : c.env[0].first);
  }
}

// With PATH pointing at an empty folder, git cannot be started, and every report exits 1 and
// prints only the system error text. The runs are collected first and PATH is restored before any
// EXPECT runs.
TEST(ReportErrors, MissingGitPrintsOnlyTheError) {
  TempRepo repo;
  TempDir empty;
  testing::scrub_git_environment();
  const std::string saved = std::getenv("PATH");
  testing::set_env("PATH", testing::path_text(empty.path()));
  std::vector<Output> outputs;
  for (const char* command : {"status", "log", "diff", "conflicts"}) {
    auto r = engine::run_captured(binary(), {"--repo", repo.path().string(), command}, repo.path());
    // A run that could not start keeps Output's defaults, which fail every check below.
    outputs.push_back(r ? Output{r->exit_code, r->out, r->err} : Output{});
  }
  testing::set_env("PATH", saved);
  for (const Output& o : outputs) {
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: No such file or directory\n");
  }
}

// Seconds are dropped by rounding toward the earlier minute, also before the epoch: -1 and -60
// both fall in the minute before it, and -61 in the minute before that. The century leap-year rule
// is checked both ways. Anything outside years 1 to 9999, the int64 extremes included, prints
// Unknown.
TEST(FormatUtcMinute, CoversYearsOneTo9999) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01 00:00"},
      {59, "1970-01-01 00:00"},
      {-1, "1969-12-31 23:59"},
      {-60, "1969-12-31 23:59"},
      {-61, "1969-12-31 23:58"},
      {951782400, "2000-02-29 00:00"},
      {1704164645, "2024-01-02 03:04"},
      {4107542399, "2100-02-28 23:59"},
      {4107542400, "2100-03-01 00:00"},
      {-62135596800, "0001-01-01 00:00"},
      {-62135596801, "Unknown"},
      {-2208988800, "1900-01-01 00:00"},
      {253402300799, "9999-12-31 23:59"},
      {253402300800, "Unknown"},
      {kMax, "Unknown"},
      {kMin, "Unknown"},
  };
  for (const auto& [ts, text] : cases) EXPECT_EQ(format_utc_minute(ts), text) << ts;
}

// Captures what a printing operation writes to standard output.
template <class Print>
std::string captured_stdout(Print print) {
  // Flushes stdio before and after print, so buffered text lands on the correct side of the
  // switch. It saves fd 1, points it at a temporary file while print runs, restores the saved
  // descriptor and then reads the file back. Only output written through fd 1 is captured.
  TempDir dir;
  std::fflush(stdout);
  const fs::path file = dir.path() / "out";
  int saved = ::dup(1);
#ifdef _WIN32
  // The wide-character call matches the path type used here, and binary mode keeps line feeds from
  // becoming CR LF.
  int fd = ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
  ::dup2(fd, 1);
  print();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(fd);
  ::close(saved);
  // The file is read only after fd 1 is restored and the copy is closed, so everything printed has
  // reached it.
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The banner is a line feed, a rule of 57 '=' characters, a title line, a slogan line, the rule
// again and an empty line. The test is skipped when colour is forced, because escape codes would
// shift these offsets.
TEST(HudBanner, RuleTitleAndSlogan) {
  testing::scrub_git_environment();
  if (color_enabled()) GTEST_SKIP() << "colour forced for this process";
  const std::string text = captured_stdout([] { print_hud_banner(); });
  const std::string rule(57, '=');
  ASSERT_EQ(text.substr(0, 1 + 58), "\n" + rule + "\n");
  ASSERT_GE(text.size(), 2u + 58);
  EXPECT_EQ(text.substr(text.size() - 59), rule + "\n\n");
  // Fifty-nine characters are cut from each end: the opening line feed, the rule and its line feed
  // at the front, and the rule with two line feeds at the back.
  const std::string middle = text.substr(59, text.size() - 59 - 59);
  const auto lf = middle.find('\n');
  // The last character of middle is the slogan's line feed, which the length minus 2 leaves out.
  const std::string title = middle.substr(0, lf), slogan = middle.substr(lf + 1, middle.size() - lf - 2);
  EXPECT_EQ(title.rfind("  VELTRIN (", 0), 0u) << title;
  EXPECT_EQ(title.back(), ')');
  // The title may hold no lower-case ASCII letters.
  for (char c : title) EXPECT_FALSE(c >= 'a' && c <= 'z') << title;
  EXPECT_EQ(slogan.rfind("  ", 0), 0u);
  EXPECT_EQ(slogan.substr(slogan.size() - 7), "Web HUD");
  EXPECT_EQ(middle.back(), '\n');
  EXPECT_EQ(std::count(middle.begin(), middle.end(), '\n'), 2);
}

TEST(HudSummary, ValidAndRawIndex) {
  testing::scrub_git_environment();
  if (color_enabled()) GTEST_SKIP() << "colour forced for this process";
  // The output shows the field order: version 2, 3 entries, valid, 400 bytes.
  engine::IndexSummary valid{2, 3, true, 400};
  EXPECT_EQ(captured_stdout([&] { print_hud_summary(valid, "main"); }),
            "[*] Zero-Copy Index Check: VALID DIRC (3 entries, version 2)\n[*] Active Branch: main\n\n");
  // A default summary prints as EMPTY/RAW with zero counts, and the branch text is printed as
  // given.
  EXPECT_EQ(captured_stdout([&] { print_hud_summary(engine::IndexSummary{}, "HEAD detached at abcdef0"); }),
            "[*] Zero-Copy Index Check: EMPTY/RAW (0 entries, version 0)\n[*] Active Branch: HEAD detached at abcdef0\n\n");
}

TEST(DiffReport, BlankTextsAndLineShapes) {
  testing::scrub_git_environment();
  if (color_enabled()) GTEST_SKIP() << "colour forced for this process";
  const std::string none = "No diff changes detected.\n";
  // Text made only of spaces, tabs, CR, line feeds or the ideographic space counts as blank and
  // gives the no-changes message.
  for (const std::string blank : {"", "\n\n", "  \t\r\n", "\xE3\x80\x80\n"})  // U+3000 is white space too
    EXPECT_EQ(captured_stdout([&] { print_diff_report(blank); }), none);
  // Carriage returns before line feeds go, a final line feed adds no empty line,
  // and an empty line inside the text stays.
  EXPECT_EQ(captured_stdout([] { print_diff_report("+a\r\n\n-b\r\n@@ x"); }), "+a\n\n-b\n@@ x\n");
}

}  // namespace
}  // namespace veltrin::reports
