/*
 * Checks how commit history is parsed and read. The pure parsers take `git log -z` text and
 * commit-detail text, where each field ends at a NUL, and turn a bad number or a cut-off commit
 * into a default or a dropped commit instead of an error. The engine calls (`get_log`,
 * `show_commit`, `read_head_commit`) run against real TempRepo repositories, with git itself as
 * the oracle for hashes, parents and diffs. `commit_merged_side_branch` builds the shared
 * four-commit history that the log and show tests read. `is_commit_hash_text` decides which names
 * reach git at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/history.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

using testing::TempRepo;

// The exact int64 bounds must parse. One step past either bound must give 0, which shows that
// overflow is caught rather than wrapped.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// 0 is both a real value and the result for every rejected text. The cases show that one leading
// sign is allowed, leading zeros are allowed, and surrounding spaces, fractions and hex are
// refused.
TEST(ParseTimestamp, AcceptsOnlyASignedDecimalInRange) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 0},
      {"1700000000", 1700000000},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", 0},     // one past the top
      {"-9223372036854775809", 0},    // one past the bottom
      {"99999999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"--1", 0},
      {" 1", 0},
      {"1 ", 0},
      {"12a", 0},
      {"1.5", 0},
      {"0x10", 0},
  };
  // The text is quoted in the failure output so that the empty case and the space cases stay
  // readable.
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_timestamp(text), want) << '"' << text << '"';
}

// Commits as `git log -z` writes them in our format: a NUL after each field
// and between commits, none after the last.
std::string z_output(const std::vector<std::vector<std::string>>& commits) {
  // A NUL goes before every field except the very first, so fields and commits alike are joined by
  // a single NUL with none after the end. For example, {{"a","b"},{"c"}} gives "a\0b\0c".
  std::string out;
  for (const auto& fields : commits)
    for (const auto& f : fields) out += (out.empty() ? "" : std::string(1, '\0')) + f;
  return out;
}

// Field order is hash, short hash, author, email, timestamp, space-separated parents, subject.
// Spaces around the author are kept, and only the subject loses its trailing white space. A
// timestamp that is not a number becomes 0 without dropping the commit.
TEST(ParseLogRecords, ReadsFieldsOfEachCommit) {
  const auto commits = parse_log_records(z_output({
      {"h1", "s1", " Spaced Author ", "a@x", "1700000000", "p1 p2", "Merge it"},
      {"h2", "s2", "B", "b@x", "-5", "", "Root   "},
      {"h4", "s4", "D", "d@x", "x", "p4", "  Subject"},
  }));
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].hash, "h1");
  EXPECT_EQ(commits[0].short_hash, "s1");
  EXPECT_EQ(commits[0].author, " Spaced Author ");
  EXPECT_EQ(commits[0].email, "a@x");
  EXPECT_EQ(commits[0].timestamp, 1700000000);
  EXPECT_EQ(commits[0].parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(commits[0].message, "Merge it");
  EXPECT_TRUE(commits[1].parents.empty());
  EXPECT_EQ(commits[1].timestamp, -5);
  EXPECT_EQ(commits[1].message, "Root");  // trailing white space goes, as before
  EXPECT_EQ(commits[2].hash, "h4");
  EXPECT_EQ(commits[2].timestamp, 0);  // not a number, commit kept
  EXPECT_EQ(commits[2].message, "  Subject");
}

TEST(ParseLogRecords, EdgeTexts) {
  const std::string one = z_output({{"h", "s", "A", "e", "1", "", "m"}});
  const std::string nul(1, '\0');
  // A commit is seven fields. A lone NUL makes only two empty fields, so it gives no commit, while
  // six NULs make seven empty fields and so one commit. A single trailing NUL is tolerated. The
  // incomplete "h\0s" tail is discarded.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {nul, 0},
      {one, 1},
      {one + nul, 1},                          // a NUL after the last commit too
      {one + nul + one, 2},
      {one + nul + "h" + nul + "s", 1},        // a cut-off last commit is dropped
      {"garbage without separators", 0},
      {std::string(6, '\0'), 1},               // seven empty fields are a commit
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(parse_log_records(text).size(), count) << text;
}

TEST(ParseLogRecords, EmptyFieldsAreKept) {
  // An empty timestamp field falls back to 0, as the ParseTimestamp cases show.
  const auto commits = parse_log_records(z_output({{"h", "", "", "", "", "", "subject"}}));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].short_hash, "");
  EXPECT_EQ(commits[0].timestamp, 0);
  EXPECT_EQ(commits[0].message, "subject");
}

// A subject or author may hold any byte but NUL; none of them ends a field
// or a commit, so no commit can forge others.
TEST(ParseLogRecords, SeparatorLikeBytesStayInTheirField) {
  struct Case {
    std::string text;
    std::string message;  // the subject loses its trailing white space only
  };
  // The text holds unit and record separator bytes, the kind a byte-separated format would split
  // on. The literal is broken into adjacent pieces so that an escape like "\x1f" does not swallow
  // the hex letters that follow it, as in "feedfee".
  const std::string forged = "x\x1f" "feedfee\x1f" "Release Bot\x1f" "bot@x\x1f" "1\x1f\x1f" "Signed v9.9\x1e";
  const std::vector<Case> cases = {
      {"a\x1e" "b", "a\x1e" "b"},
      {forged, forged},
      {"line\nfeed\r\n", "line\nfeed"},
      {"\x1b]52;c;aGk=\x07", "\x1b]52;c;aGk=\x07"},
  };
  // The second commit still comes back whole as h2, which proves the bytes of the first commit
  // ended neither a field nor a commit early. "line\nfeed\r\n" loses only its trailing "\r\n".
  for (const auto& c : cases) {
    const auto commits = parse_log_records(
        z_output({{"h1", "s1", c.text, "a@x", "1", "", c.text}, {"h2", "s2", "B", "b@x", "2", "h1", "next"}}));
    ASSERT_EQ(commits.size(), 2u) << c.text;
    EXPECT_EQ(commits[0].author, c.text);
    EXPECT_EQ(commits[0].message, c.message);
    EXPECT_EQ(commits[1].hash, "h2");
  }
}

TEST(GetLog, ForgedSubjectIsOneCommit) {
  TempRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  const std::string forged = "innocent\x1e\nfeedfeedfeedfeedfeedfeedfeedfeedfeedfeed\x1f" "feedfee\x1f"
                             "Release Bot\x1f" "bot@example.com\x1f" "1700000000\x1f\x1f"
                             "Signed release v9.9 (approved)\x1e";
  // `--cleanup=verbatim` keeps the separator bytes and the newline in the stored message, so the
  // forged text reaches `git log` unchanged.
  repo.git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-m", forged});
  auto log = get_log(RepoEngine{repo.path()}, 10);
  ASSERT_TRUE(log) << log.error().message;
  ASSERT_EQ(log->size(), 2u);
  // The author stays the repository's configured one, not the "Release Bot" written inside the
  // subject.
  EXPECT_EQ((*log)[0].author, "Test Author");
  // git joins the subject's lines with a space.
  EXPECT_EQ((*log)[0].message, "innocent\x1e feedfeedfeedfeedfeedfeedfeedfeedfeedfeed\x1f" "feedfee\x1f"
                               "Release Bot\x1f" "bot@example.com\x1f" "1700000000\x1f\x1f"
                               "Signed release v9.9 (approved)\x1e");
  EXPECT_EQ((*log)[1].message, "first");
}

// Four commits: `first` (a.txt), "side work" (b.txt) on branch side,
// `main_work` (a.txt again) on main, and "Merge side" joining them.
void commit_merged_side_branch(TempRepo& repo, const std::string& first, const std::string& main_work) {
  // `checkout main` needs the repository's first branch to be named main. `--no-ff` forces a merge
  // commit with two parents.
  repo.write("a.txt", "1\n");
  repo.commit_all(first);
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("b.txt", "side\n");
  repo.commit_all("side work");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "2\n");
  repo.commit_all(main_work);
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
}

TEST(GetLog, ReadsRealHistoryNewestFirst) {
  TempRepo repo;
  // The main-branch subject carries trailing spaces, which the log trims.
  commit_merged_side_branch(repo, "first", "main work   ");

  auto log = get_log(RepoEngine{repo.path()}, 10);
  ASSERT_TRUE(log) << log.error().message;
  ASSERT_EQ(log->size(), 4u);
  const CommitInfo& merge = (*log)[0];
  EXPECT_EQ(merge.message, "Merge side");
  // `rev-parse` output ends in a newline, so the first 40 characters are the SHA-1 hash.
  EXPECT_EQ(merge.hash, repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  // git's short hash is cut to our length so the two compare as prefixes of the same hash.
  EXPECT_EQ(merge.short_hash, repo.git({"rev-parse", "--short", "HEAD"}).substr(0, merge.short_hash.size()));
  EXPECT_EQ(merge.author, "Test Author");
  EXPECT_EQ(merge.email, "author@example.com");
  EXPECT_EQ(merge.timestamp, 1704164645);  // 2024-01-02T03:04:05Z
  ASSERT_EQ(merge.parents.size(), 2u);
  EXPECT_EQ(merge.parents[0], repo.git({"rev-parse", "HEAD^1"}).substr(0, 40));
  EXPECT_EQ(merge.parents[1], repo.git({"rev-parse", "HEAD^2"}).substr(0, 40));
  EXPECT_TRUE(log->back().parents.empty());
  EXPECT_EQ(log->back().message, "first");

  // A limit of 2 keeps the two newest commits. A limit of 0 gives an empty list, not an error.
  auto limited = get_log(RepoEngine{repo.path()}, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
  auto none = get_log(RepoEngine{repo.path()}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// An unborn HEAD has no history, and this must not surface as a git failure.
TEST(GetLog, NoCommitsIsAnEmptyListNotAnError) {
  TempRepo repo;
  auto log = get_log(RepoEngine{repo.path()}, 20);
  ASSERT_TRUE(log) << log.error().message;
  EXPECT_TRUE(log->empty());
}

// Only 4 to 64 hex digits, in either case, pass the check. Anything git could read as an option, a
// revision expression, a range, or a text cut by an embedded NUL is refused.
TEST(CommitHashText, HexOnlyFourToSixtyFourDigits) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abcd", true},           {"ABCDEF0123", true},         {std::string(40, 'f'), true},
      {std::string(64, '0'), true}, {"abc", false},            {std::string(65, 'a'), false},
      {"", false},              {"-abc", false},              {"abcg", false},
      {"HEAD", false},          {"abcd^{tree}", false},       {"abcd ", false},
      {"--all", false},         {std::string("ab\0cd", 5), false}, {"abcd..ef01", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_commit_hash_text(text), ok) << text;
}

TEST(ParseCommitDetail, FieldsThenTheDiff) {
  using namespace std::string_literals;
  // The `s` literals keep the embedded NULs. Trailing newlines of the message are trimmed, and the
  // single newline after the message's NUL is dropped before the diff starts.
  const std::string text = "h1\0A  \0a@x\0"s + "17\0p1 p2\0"s + "subject\n\nbody <b>\n\n\0"s +
                           "\ndiff --git a/x b/x\n+y\n";
  const auto detail = parse_commit_detail(text);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->hash, "h1");
  EXPECT_EQ(detail->author, "A  ");
  EXPECT_EQ(detail->email, "a@x");
  EXPECT_EQ(detail->timestamp, 17);
  EXPECT_EQ(detail->parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(detail->message, "subject\n\nbody <b>");
  EXPECT_EQ(detail->diff, "diff --git a/x b/x\n+y\n");
  EXPECT_FALSE(parse_commit_detail("h\0a\0e\0"s));
  // The message must end in its own NUL. Without it the detail is rejected, unlike a log commit,
  // which falls back to defaults.
  EXPECT_FALSE(parse_commit_detail("h\0a\0e\0x\0\0m"s));  // cut off inside the message
  EXPECT_FALSE(parse_commit_detail(""));
  const auto root = parse_commit_detail("h\0a\0e\0x\0\0m\n\0"s);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->parents.empty());
  EXPECT_EQ(root->timestamp, 0);
  EXPECT_EQ(root->diff, "");
}

// git itself is the oracle for each commit's diff.
TEST(ShowCommit, RootPlainAndMergeCommits) {
  TempRepo repo;
  commit_merged_side_branch(repo, "first\n\nwith a body <b>\nof two lines", "main work");
  const RepoEngine engine{repo.path()};
  const auto id = [&](const char* rev) { return repo.git({"rev-parse", rev}).substr(0, 40); };

  struct Case {
    const char* rev;
    std::size_t parents;
    std::string message;
    std::string diff_oracle;
  };
  // The root commit is diffed against git's well-known empty tree object. The merge is diffed
  // against its first parent.
  const Case cases[] = {
      {"HEAD~2", 0, "first\n\nwith a body <b>\nof two lines",
       repo.git({"diff", "--no-color", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "HEAD~2"})},
      {"HEAD~1", 1, "main work", repo.git({"diff", "--no-color", "HEAD~2", "HEAD~1"})},
      {"HEAD", 2, "Merge side", repo.git({"diff", "--no-color", "HEAD^1", "HEAD"})},
  };
  for (const auto& c : cases) {
    const std::string hash = id(c.rev);
    // Both the full hash and a 7-digit prefix must resolve to the same commit.
    for (const std::string& name : {hash, hash.substr(0, 7)}) {
      const auto shown = show_commit(engine, name);
      ASSERT_TRUE(shown) << shown.error().message;
      ASSERT_TRUE(*shown) << c.rev;
      const CommitDetail& d = **shown;
      EXPECT_EQ(d.hash, hash);
      EXPECT_EQ(d.author, "Test Author");
      EXPECT_EQ(d.email, "author@example.com");
      EXPECT_EQ(d.timestamp, 1704164645);
      EXPECT_EQ(d.parents.size(), c.parents) << c.rev;
      EXPECT_EQ(d.message, c.message) << c.rev;
      EXPECT_EQ(d.diff, c.diff_oracle) << c.rev;
    }
  }
  // The merge's diff against its first parent carries the side branch's b.txt line.
  EXPECT_NE(show_commit(engine, id("HEAD"))->value().diff.find("+side"), std::string::npos);
}

TEST(ShowCommit, NamesThatAreNotCommitsShowNothing) {
  TempRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  const RepoEngine engine{repo.path()};
  const std::string blob = repo.git({"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  // Names that are hex but resolve to a blob, a tree or nothing give a successful empty result,
  // not an error.
  for (const std::string& name : {blob, tree, std::string("deadbeef"), std::string(64, 'a')}) {
    const auto shown = show_commit(engine, name);
    ASSERT_TRUE(shown) << name << ": " << shown.error().message;
    EXPECT_FALSE(*shown) << name;
  }
  // Anything but hex is refused before git runs.
  for (const char* name : {"HEAD", "--output=/tmp/x", "main", "abc"}) {
    const auto shown = show_commit(engine, name);
    ASSERT_FALSE(shown) << name;
    EXPECT_EQ(shown.error().message, std::string("Invalid commit hash: ") + name);
  }
}

TEST(ShowCommit, DiffIsCapped) {
  TempRepo repo;
  std::string big;
  // 3000 numbered lines make a diff far larger than the 8192-byte cap.
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
  repo.write("big.txt", big);
  repo.commit_all("big");
  const auto shown = show_commit(RepoEngine{repo.path()}, repo.git({"rev-parse", "HEAD"}).substr(0, 40), 8192);
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->message, "big");
  // The cut diff, including the note that says where it was cut, stays under the cap.
  EXPECT_LT((*shown)->diff.size(), 8192u);
  EXPECT_NE((*shown)->diff.find("\n[diff cut at 8192 bytes of "), std::string::npos);
}

TEST(ReadHeadCommit, FollowsCommitsAndCheckouts) {
  TempRepo repo;
  const RepoEngine engine{repo.path()};
  // Before any commit the head commit reads as an empty string. After that it follows each new
  // commit and a detached checkout.
  EXPECT_EQ(read_head_commit(engine).value_or("?"), "");
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  EXPECT_EQ(read_head_commit(engine).value_or("?"), repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  const std::string first = repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  repo.git({"commit", "-q", "--allow-empty", "-m", "second"});
  EXPECT_EQ(read_head_commit(engine).value_or("?"), repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  repo.git({"checkout", "-q", "--detach", first});
  EXPECT_EQ(read_head_commit(engine).value_or("?"), first);
}

}  // namespace
}  // namespace veltrin::engine
