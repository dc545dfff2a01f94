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

// One record in git's pretty format, without the record separator.
std::string record(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\x1f" : "") + fields[i];
  return out;
}

TEST(ParseLogRecords, ReadsFieldsAndSkipsMalformedPieces) {
  const std::string full = record({"h1", "s1", " Spaced Author ", "a@x", "1700000000", "p1 p2", "Merge it"});
  const std::string root = record({"h2", "s2", "B", "b@x", "-5", "", "Root   "});
  const std::string short_piece = record({"h3", "s3", "C", "c@x", "1", "p"});  // six fields
  const std::string extra = record({"h4", "s4", "D", "d@x", "x", "p4", "Subject", "ignored"});
  const std::string text = full + "\x1e\n" + root + "\x1e\n" + short_piece + "\x1e\n\x1e\n" + extra + "\x1e";

  const auto commits = parse_log_records(text);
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
  EXPECT_EQ(commits[1].message, "Root");  // the whole piece is trimmed
  EXPECT_EQ(commits[2].hash, "h4");
  EXPECT_EQ(commits[2].timestamp, 0);  // not a number, commit kept
  EXPECT_EQ(commits[2].message, "Subject");
}

TEST(ParseLogRecords, EdgeTexts) {
  const std::string one = record({"h", "s", "A", "e", "1", "", "m"});
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"\x1e", 0},
      {"\n\x1e\n\x1e", 0},
      {one, 1},                               // no final record separator
      {one + "\x1e", 1},
      {"\n" + one + "\x1e\n" + one + "\x1e", 2},  // a line feed before the first too
      {one + "\x1e\r\n" + one + "\x1e\r\n", 2},
      {"garbage without separators", 0},
      {"\x1f\x1f\x1f\x1f\x1f\x1f", 1},           // seven empty fields are a record
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(parse_log_records(text).size(), count) << text;
}

TEST(ParseLogRecords, EmptyFieldsAreKept) {
  const auto commits = parse_log_records(record({"h", "", "", "", "", "", "subject"}) + "\x1e");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].short_hash, "");
  EXPECT_EQ(commits[0].timestamp, 0);
  EXPECT_EQ(commits[0].message, "subject");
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
