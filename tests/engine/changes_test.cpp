#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/changes.hpp"
#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

using testing::TempRepo;

// git's own chatter is captured (and copied to our standard error).
constexpr ChildStdout kQuiet = ChildStdout::ToStderr;

std::vector<std::string> staged_paths(const TempRepo& repo) {
  auto status = get_status(RepoEngine{repo.path()});
  std::vector<std::string> out;
  if (status)
    for (const auto& e : status->staged) out.push_back(e.path);
  return out;
}

class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "bee\n");
    repo.commit_all("first");
  }
  RepoEngine engine() const { return RepoEngine{repo.path()}; }
  TempRepo repo;
};

TEST_F(ChangesTest, DiffOfWorkTreeIndexAndOnePath) {
  auto clean = get_diff(engine(), std::nullopt, false);
  ASSERT_TRUE(clean);
  EXPECT_EQ(*clean, "");

  repo.write("a.txt", "two\n");
  repo.write("b.txt", "bee\nbuzz\n");
  repo.git({"add", "b.txt"});
  repo.write("untracked.txt", "u\n");

  auto work = get_diff(engine(), std::nullopt, false);
  ASSERT_TRUE(work);
  EXPECT_NE(work->find("-one\n+two\n"), std::string::npos);
  EXPECT_EQ(work->find("buzz"), std::string::npos);

  auto staged = get_diff(engine(), std::string("b.txt"), true);
  ASSERT_TRUE(staged);
  EXPECT_NE(staged->find("+buzz\n"), std::string::npos);
  EXPECT_EQ(staged->find("a.txt"), std::string::npos);

  // Untracked files and paths that match nothing have no diff.
  for (const std::string path : {"untracked.txt", "no/such/file"}) {
    auto diff = get_diff(engine(), path, false);
    ASSERT_TRUE(diff) << path;
    EXPECT_EQ(*diff, "") << path;
  }
}

TEST_F(ChangesTest, DiffThatGitRefusesIsAnErrorInGitsWords) {
  struct Case {
    std::string path;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"", "fatal: empty string is not a valid pathspec"},
      {"../../etc/passwd", "fatal: ../../etc/passwd: '../../etc/passwd' is outside repository at "},
      {"/etc/passwd", "fatal: /etc/passwd: '/etc/passwd' is outside repository at "},
  };
  for (const auto& c : cases) {
    for (bool staged : {false, true}) {
      auto diff = get_diff(engine(), c.path, staged);
      ASSERT_FALSE(diff) << c.path;
      EXPECT_EQ(diff.error().message.rfind(c.starts, 0), 0u) << diff.error().message;
      EXPECT_NE(diff.error().message.back(), '\n');
    }
  }
}

// Files whose stat data alone changed: git diff refreshes such entries and,
// from two of them on, writes the index back under index.lock, which made
// a user's own `git add` fail while the dashboard polled.
TEST_F(ChangesTest, DiffNeverRewritesTheIndex) {
  repo.write("c.txt", "see\n");
  repo.commit_all("second");
  repo.write("a.txt", "changed\n");
  for (const char* name : {"b.txt", "c.txt"}) {
    const auto path = repo.path() / name;
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(24));
  }
  const auto index = repo.path() / ".git" / "index";
  const std::string before = repo.read(".git/index");
  const auto stamp = std::filesystem::last_write_time(index);
  for (int i = 0; i < 3; ++i) {
    for (const auto& path : {std::optional<std::string>(), std::optional<std::string>("b.txt")}) {
      for (bool staged : {false, true}) {
        auto diff = get_diff(engine(), path, staged);
        ASSERT_TRUE(diff) << diff.error().message;
        EXPECT_EQ(diff->find("b.txt"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(repo.read(".git/index"), before);
  EXPECT_EQ(std::filesystem::last_write_time(index), stamp);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index.lock"));
}

TEST_F(ChangesTest, DiffCutAtTheCapEndsWithWholeLinesAndANote) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\xC3\xA9\xC3\xA9\n";
  repo.write("big.txt", big);
  repo.git({"add", "-N", "big.txt"});
  auto whole = get_diff(engine(), std::nullopt, false);
  ASSERT_TRUE(whole);
  const std::size_t total = whole->size();

  struct Case {
    std::size_t cap;
    const char* size_text;
  };
  for (const auto& c : std::vector<Case>{{1000, "1000 bytes"}, {1001, "1001 bytes"}, {3, "3 bytes"},
                                         {1024 * 1024, nullptr}, {kNoLimit, nullptr}}) {
    SCOPED_TRACE(c.cap);
    auto diff = get_diff(engine(), std::nullopt, false, c.cap);
    ASSERT_TRUE(diff);
    if (c.size_text == nullptr) {  // the cap is above the text: untouched
      EXPECT_EQ(*diff, *whole);
      continue;
    }
    const std::string note = "\n[diff cut at " + std::string(c.size_text) + " of " + std::to_string(total) +
                             " bytes; run git diff for the whole text]\n";
    ASSERT_GT(diff->size(), note.size());
    EXPECT_EQ(diff->substr(diff->size() - note.size()), note);
    const std::string kept = diff->substr(0, diff->size() - note.size());
    EXPECT_LE(kept.size(), c.cap);
    EXPECT_EQ(whole->rfind(kept, 0), 0u) << "the kept part is the start of the whole text";
    if (c.cap > 100) {
      EXPECT_EQ(kept.back(), '\n');
    }
  }
}

TEST_F(ChangesTest, DiffKeepsTextThatIsNotUtf8Readable) {
  repo.write("a.txt", "caf\xE9\n");
  auto diff = get_diff(engine(), std::string("a.txt"), false);
  ASSERT_TRUE(diff);
  EXPECT_NE(diff->find("+caf\xEF\xBF\xBD\n"), std::string::npos);
}

TEST_F(ChangesTest, StageAndUnstage) {
  repo.write("a.txt", "changed\n");
  repo.write("-n", "dash\n");
  repo.write("new dir/c.txt", "new\n");

  ASSERT_TRUE(stage_path(engine(), "-n", kQuiet));
  EXPECT_EQ(staged_paths(repo), (std::vector<std::string>{"-n"}));
  ASSERT_TRUE(unstage_path(engine(), "-n", kQuiet));
  EXPECT_TRUE(staged_paths(repo).empty());

  std::filesystem::remove(repo.path() / "b.txt");
  ASSERT_TRUE(stage_path(engine(), ".", kQuiet));
  EXPECT_EQ(staged_paths(repo),
            (std::vector<std::string>{"-n", "a.txt", "b.txt", "new dir/c.txt"}));
}

TEST_F(ChangesTest, StageAndUnstageFailures) {
  struct Case {
    const char* what;
    Result<void> outcome;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no match", stage_path(engine(), "nothing-here.txt", kQuiet), "git add failed"},
      {"empty add", stage_path(engine(), "", kQuiet), "git add failed"},
      {"option-like add", stage_path(engine(), "--all", kQuiet), "git add failed"},
      // Unstaging gives git's own words for paths it cannot take.
      {"empty reset", unstage_path(engine(), "", kQuiet),
       "fatal: empty string is not a valid pathspec. please use . instead if you meant to match all paths"},
      {"unknown path", unstage_path(engine(), "nothing-here.txt", kQuiet),
       "error: pathspec 'nothing-here.txt' did not match any file(s) known to git\nDid you forget to 'git add'?"},
      {"reset outside", unstage_path(engine(), "../elsewhere", kQuiet),
       "fatal: ../elsewhere: '../elsewhere' is outside repository at '" + repo.path().string() + "'"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome) << c.what;
    EXPECT_EQ(c.outcome.error().message, c.message) << c.what;
  }
}

TEST_F(ChangesTest, UnstageTakesPathsKnownToTheIndexOrToHead) {
  repo.write("new.txt", "n\n");
  repo.git({"add", "new.txt"});  // in the index only
  repo.git({"rm", "-q", "--cached", "b.txt"});  // in HEAD only
  repo.write("dir/d.txt", "d\n");
  repo.git({"add", "dir"});
  for (const std::string path : {"new.txt", "b.txt", "dir", "a.txt"}) {
    auto done = unstage_path(engine(), path, kQuiet);
    EXPECT_TRUE(done) << path << ": " << done.error().message;
  }
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "?? dir/\n?? new.txt\n");
}

TEST(Unstage, RepositoryWithoutCommitsLeavesTheFileUntracked) {
  // git (2.39 here) reads an unborn HEAD as the empty tree, so this succeeds.
  TempRepo repo;
  repo.write("a.txt", "x\n");
  repo.git({"add", "a.txt"});
  ASSERT_TRUE(unstage_path(RepoEngine{repo.path()}, "a.txt", kQuiet));
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "?? a.txt\n");
}

TEST_F(ChangesTest, CommitReportsAndFailures) {
  auto nothing = create_commit(engine(), "empty");
  ASSERT_FALSE(nothing);
  // git explains "nothing to commit" on standard output, so nothing follows the colon.
  EXPECT_EQ(nothing.error().message, "Commit failed: ");

  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  auto done = create_commit(engine(), "Subject line\n\nBody line one\nBody line two");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_NE(done->find("Subject line"), std::string::npos);
  EXPECT_NE(done->find("1 file changed"), std::string::npos);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Subject line\n\nBody line one\nBody line two\n\n");

  repo.write("a.txt", "three\n");
  repo.git({"add", "a.txt"});
  auto empty_message = create_commit(engine(), "");
  ASSERT_FALSE(empty_message);
  EXPECT_EQ(empty_message.error().message.rfind("Commit failed: ", 0), 0u);
  EXPECT_GT(empty_message.error().message.size(), std::string("Commit failed: ").size());
}

}  // namespace
}  // namespace veltrin::engine
