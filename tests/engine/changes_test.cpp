#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/changes.hpp"
#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

using testing::TempRepo;

// git's own chatter goes to our standard error, keeping test output readable.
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

  // Untracked files have no diff; an empty or unknown path is git's refusal,
  // which reads as an empty diff.
  for (const std::string path : {"untracked.txt", "", "no/such/file"}) {
    auto diff = get_diff(engine(), path, false);
    ASSERT_TRUE(diff) << path;
    EXPECT_EQ(*diff, "") << path;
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
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no match", stage_path(engine(), "nothing-here.txt", kQuiet), "git add failed"},
      {"empty add", stage_path(engine(), "", kQuiet), "git add failed"},
      {"option-like add", stage_path(engine(), "--all", kQuiet), "git add failed"},
      {"empty reset", unstage_path(engine(), "", kQuiet), "git reset failed"},
      {"reset outside", unstage_path(engine(), "../elsewhere", kQuiet), "git reset failed"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome) << c.what;
    EXPECT_EQ(c.outcome.error().message, c.message) << c.what;
  }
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
