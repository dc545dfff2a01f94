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

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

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
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_timestamp(text), want) << '"' << text << '"';
}

// Commits as `git log -z` writes them in our format: a NUL after each field
// and between commits, none after the last.
std::string z_output(const std::vector<std::vector<std::string>>& commits) {
  std::string out;
  for (const auto& fields : commits)
    for (const auto& f : fields) out += (out.empty() ? "" : std::string(1, '\0')) + f;
  return out;
}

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
  const std::string forged = "x\x1f" "feedfee\x1f" "Release Bot\x1f" "bot@x\x1f" "1\x1f\x1f" "Signed v9.9\x1e";
  const std::vector<Case> cases = {
      {"a\x1e" "b", "a\x1e" "b"},
      {forged, forged},
      {"line\nfeed\r\n", "line\nfeed"},
      {"\x1b]52;c;aGk=\x07", "\x1b]52;c;aGk=\x07"},
  };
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
  repo.git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-m", forged});
  auto log = get_log(RepoEngine{repo.path()}, 10);
  ASSERT_TRUE(log) << log.error().message;
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].author, "Test Author");
  // git joins the subject's lines with a space.
  EXPECT_EQ((*log)[0].message, "innocent\x1e feedfeedfeedfeedfeedfeedfeedfeedfeedfeed\x1f" "feedfee\x1f"
                               "Release Bot\x1f" "bot@example.com\x1f" "1700000000\x1f\x1f"
                               "Signed release v9.9 (approved)\x1e");
  EXPECT_EQ((*log)[1].message, "first");
}

TEST(GetLog, ReadsRealHistoryNewestFirst) {
  TempRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("b.txt", "side\n");
  repo.commit_all("side work");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "2\n");
  repo.commit_all("main work   ");
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge side", "side"});

  auto log = get_log(RepoEngine{repo.path()}, 10);
  ASSERT_TRUE(log) << log.error().message;
  ASSERT_EQ(log->size(), 4u);
  const CommitInfo& merge = (*log)[0];
  EXPECT_EQ(merge.message, "Merge side");
  EXPECT_EQ(merge.hash, repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(merge.short_hash, repo.git({"rev-parse", "--short", "HEAD"}).substr(0, merge.short_hash.size()));
  EXPECT_EQ(merge.author, "Test Author");
  EXPECT_EQ(merge.email, "author@example.com");
  EXPECT_EQ(merge.timestamp, 1704164645);  // 2024-01-02T03:04:05Z
  ASSERT_EQ(merge.parents.size(), 2u);
  EXPECT_EQ(merge.parents[0], repo.git({"rev-parse", "HEAD^1"}).substr(0, 40));
  EXPECT_EQ(merge.parents[1], repo.git({"rev-parse", "HEAD^2"}).substr(0, 40));
  EXPECT_TRUE(log->back().parents.empty());
  EXPECT_EQ(log->back().message, "first");

  auto limited = get_log(RepoEngine{repo.path()}, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
  auto none = get_log(RepoEngine{repo.path()}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(GetLog, NoCommitsIsAnEmptyListNotAnError) {
  TempRepo repo;
  auto log = get_log(RepoEngine{repo.path()}, 20);
  ASSERT_TRUE(log) << log.error().message;
  EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace veltrin::engine
