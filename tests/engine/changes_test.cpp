/*
 * Tests of the engine's change operations, run against a real temporary git repository: diffs of
 * the work tree, the index, single paths and untracked files, the cap on diff size, and staging,
 * unstaging and committing. The fixture commits two files first, and each test changes that state
 * through TempRepo's helpers before calling the engine. Where git can produce the same result, its
 * own output is the oracle, and the tests also check that git's failure messages reach the caller.
 * staged_paths reads the index back through get_status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/changes.hpp"
#include "engine/path_guard.hpp"
#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

using testing::TempRepo;

// git's own chatter is captured (and copied to our standard error).
constexpr ChildStdout kQuiet = ChildStdout::ToStderr;

// Lists the paths get_status reports as staged, in its order; a failed status yields an empty
// list, so an expectation of any staged path then fails instead of the test crashing.
std::vector<std::string> staged_paths(const TempRepo& repo) {
  auto status = get_status(RepoEngine{repo.path()});
  std::vector<std::string> out;
  if (status)
    for (const auto& e : status->staged) out.push_back(e.path);
  return out;
}

class ChangesTest : public ::testing::Test {
 protected:
  // Every test starts from a clean work tree, with a.txt and b.txt committed as "first".
  void SetUp() override {
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "bee\n");
    repo.commit_all("first");
  }
  // A new RepoEngine over the same repository on each call.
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
  // "buzz" is staged, so the work tree and the index agree for b.txt and the unstaged diff must
  // leave it out.
  EXPECT_EQ(work->find("buzz"), std::string::npos);

  auto staged = get_diff(engine(), std::string("b.txt"), true);
  ASSERT_TRUE(staged);
  EXPECT_NE(staged->find("+buzz\n"), std::string::npos);
  // The staged diff of one path must not mention the other changed file.
  EXPECT_EQ(staged->find("a.txt"), std::string::npos);

  // Untracked files and paths that match nothing have no diff.
  for (const std::string path : {"untracked.txt", "no/such/file"}) {
    auto diff = get_diff(engine(), path, false);
    ASSERT_TRUE(diff) << path;
    EXPECT_EQ(*diff, "") << path;
  }
}

// Each refused path is tried both staged and unstaged; the message must start with git's own text
// and end without git's trailing newline.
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
      // rfind(prefix, 0) == 0 tests "starts with"; the repository root follows "at " and differs
      // on each run, so only the prefix is compared.
      EXPECT_EQ(diff.error().message.rfind(c.starts, 0), 0u) << diff.error().message;
      EXPECT_NE(diff.error().message.back(), '\n');
    }
  }
}

// Files whose stat data alone changed: git diff refreshes such entries and,
// from two of them on, writes the index back under index.lock, which made
// a user's own `git add` fail while the dashboard polled.
TEST_F(ChangesTest, DiffNeverRewritesTheIndex) {
  // A second committed file is needed, so that two files carry stat-only changes, while a.txt gets
  // a real change.
  repo.write("c.txt", "see\n");
  repo.commit_all("second");
  repo.write("a.txt", "changed\n");
  for (const char* name : {"b.txt", "c.txt"}) {
    const auto path = repo.path() / name;
    // Moving the modification time a day ahead leaves the content equal, so git sees a stat change
    // only.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(24));
  }
  const auto index = repo.path() / ".git" / "index";
  const std::string before = repo.read(".git/index");
  const auto stamp = std::filesystem::last_write_time(index);
  // Three rounds of whole-tree and b.txt, staged and unstaged: twelve diffs, none of which may
  // mention b.txt, whose content never changed.
  for (int i = 0; i < 3; ++i) {
    for (const auto& path : {std::optional<std::string>(), std::optional<std::string>("b.txt")}) {
      for (bool staged : {false, true}) {
        auto diff = get_diff(engine(), path, staged);
        ASSERT_TRUE(diff) << diff.error().message;
        EXPECT_EQ(diff->find("b.txt"), std::string::npos);
      }
    }
  }
  // The index bytes, its modification time and the absence of index.lock must all be unchanged.
  EXPECT_EQ(repo.read(".git/index"), before);
  EXPECT_EQ(std::filesystem::last_write_time(index), stamp);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index.lock"));
}

TEST_F(ChangesTest, DiffCutAtTheCapEndsWithWholeLinesAndANote) {
  std::string big;
  // Each of the 2000 lines carries multi-byte characters, so a cut can fall inside one.
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\xC3\xA9\xC3\xA9\n";
  repo.write("big.txt", big);
  // Intent-to-add makes the new file appear in the plain diff as wholly added.
  repo.git({"add", "-N", "big.txt"});
  auto whole = get_diff(engine(), std::nullopt, false);
  ASSERT_TRUE(whole);
  const std::size_t total = whole->size();

  struct Case {
    std::size_t cap;
    const char* size_text;
  };
  // Caps 1000 and 1001 cut at neighbouring places, 3 is shorter than any line, and 1 MiB and
  // kNoLimit exceed the whole diff, so those two must return it untouched.
  for (const auto& c : std::vector<Case>{{1000, "1000 bytes"}, {1001, "1001 bytes"}, {3, "3 bytes"},
                                         {1024 * 1024, nullptr}, {kNoLimit, nullptr}}) {
    SCOPED_TRACE(c.cap);
    auto diff = get_diff(engine(), std::nullopt, false, c.cap);
    ASSERT_TRUE(diff);
    if (c.size_text == nullptr) {  // the cap is above the text: untouched
      EXPECT_EQ(*diff, *whole);
      continue;
    }
    // The note names the cap and the length of the uncut diff.
    const std::string note = "\n[diff cut at " + std::string(c.size_text) + " of " + std::to_string(total) +
                             " bytes; run git diff for the whole text]\n";
    ASSERT_GT(diff->size(), note.size());
    EXPECT_EQ(diff->substr(diff->size() - note.size()), note);
    const std::string kept = diff->substr(0, diff->size() - note.size());
    EXPECT_LE(kept.size(), c.cap);
    // The kept text must be a prefix of the whole diff, not a rewritten or reordered part.
    EXPECT_EQ(whole->rfind(kept, 0), 0u) << "the kept part is the start of the whole text";
    // A cap as small as 3 is not required to end on a line end.
    if (c.cap > 100) {
      EXPECT_EQ(kept.back(), '\n');
    }
  }
}

TEST_F(ChangesTest, DiffKeepsTextThatIsNotUtf8Readable) {
  // The byte written here is not valid UTF-8 on its own; the diff must keep the line, with that
  // byte replaced, rather than drop it or fail.
  repo.write("a.txt", "caf\xE9\n");
  auto diff = get_diff(engine(), std::string("a.txt"), false);
  ASSERT_TRUE(diff);
  EXPECT_NE(diff->find("+caf\xEF\xBF\xBD\n"), std::string::npos);
}

TEST_F(ChangesTest, StageAndUnstage) {
  repo.write("a.txt", "changed\n");
  // A file named "-n" looks like a git option; staging and unstaging must still treat it as a
  // path.
  repo.write("-n", "dash\n");
  repo.write("new dir/c.txt", "new\n");

  ASSERT_TRUE(stage_path(engine(), "-n", kQuiet));
  EXPECT_EQ(staged_paths(repo), (std::vector<std::string>{"-n"}));
  ASSERT_TRUE(unstage_path(engine(), "-n", kQuiet));
  EXPECT_TRUE(staged_paths(repo).empty());

  std::filesystem::remove(repo.path() / "b.txt");
  // "." stages everything, the deletion of b.txt and the new directory included.
  ASSERT_TRUE(stage_path(engine(), ".", kQuiet));
  EXPECT_EQ(staged_paths(repo),
            (std::vector<std::string>{"-n", "a.txt", "b.txt", "new dir/c.txt"}));
}

// Stage failures report only a fixed message, while unstage failures pass on git's own text.
TEST_F(ChangesTest, StageAndUnstageFailures) {
  struct Case {
    const char* what;
    Result<void> outcome;
    std::string message;
  };
  std::string toplevel = repo.git({"rev-parse", "--show-toplevel"});
  // The line end after rev-parse's output is stripped so the root can sit inside the expected
  // message.
  toplevel.erase(toplevel.find_last_not_of("\r\n") + 1);
  // Each call runs while the list is built, all against the same fixture state.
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
       // git names the root as it sees it (a Unix path behind the relay under wine).
       "fatal: ../elsewhere: '../elsewhere' is outside repository at '" + toplevel + "'"},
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
  // Nothing stays staged; b.txt is back in the index, so only the two formerly added paths show as
  // untracked.
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "?? dir/\n?? new.txt\n");
}

// A fresh repository with no commit, without the fixture.
TEST(Unstage, RepositoryWithoutCommitsLeavesTheFileUntracked) {
  // git (2.39 here) reads an unborn HEAD as the empty tree, so this succeeds.
  TempRepo repo;
  repo.write("a.txt", "x\n");
  repo.git({"add", "a.txt"});
  ASSERT_TRUE(unstage_path(RepoEngine{repo.path()}, "a.txt", kQuiet));
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "?? a.txt\n");
}

// Three commits are tried: nothing staged, a multi-line message, and an empty message.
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
  // %B prints the message followed by a blank line, so the message must be kept exactly, body
  // lines included.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Subject line\n\nBody line one\nBody line two\n\n");

  repo.write("a.txt", "three\n");
  repo.git({"add", "a.txt"});
  auto empty_message = create_commit(engine(), "");
  ASSERT_FALSE(empty_message);
  EXPECT_EQ(empty_message.error().message.rfind("Commit failed: ", 0), 0u);
  // The failure for an empty message carries git's reason after the colon.
  EXPECT_GT(empty_message.error().message.size(), std::string("Commit failed: ").size());
}

// Oracle: git's own new-file diff of the same bytes, made by staging them
// in a scratch copy of the index.
TEST_F(ChangesTest, UntrackedFileIsShownAsANewFile) {
  // A name with a leading dash, a space and non-ASCII characters, with markup-like content that
  // must pass through unchanged.
  repo.write("-new dir/ü x.txt", "one\ntwo <b>\n");
  const auto diff = get_untracked_diff(engine(), "-new dir/ü x.txt");
  ASSERT_TRUE(diff) << diff.error().message;
  repo.git({"add", "-N", "--", "-new dir/ü x.txt"});
  const std::string oracle = repo.git({"diff", "--", "-new dir/ü x.txt"});
  repo.git({"rm", "-q", "--cached", "--", "-new dir/ü x.txt"});
  // git add -N writes an index line with an all-zero id; --no-index the
  // blob's own id. The rest is the same text.
  const auto from = [](const std::string& text) { return text.substr(text.find("--- ")); };
  EXPECT_EQ(from(*diff), from(oracle));
  EXPECT_NE(diff->find("new file mode 100644"), std::string::npos) << *diff;
  // An empty untracked file: git's header without any line.
  repo.write("empty.txt", "");
  const auto empty = get_untracked_diff(engine(), "empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "diff --git a/empty.txt b/empty.txt\nnew file mode 100644\nindex 0000000..e69de29\n");
}

// Only untracked, not ignored files beneath the root: the route that shows
// them must not read .git, secrets git ignores, or anything outside.
TEST_F(ChangesTest, UntrackedDiffRefusesEverythingElse) {
  // A second repository, used only as a target outside the first one.
  TempRepo outside;
  outside.write("secret.txt", "outside\n");
  repo.write(".gitignore", ".env\n");
  repo.write(".env", "TOKEN=1\n");
  repo.write("dir/inner.txt", "x\n");
#ifndef _WIN32  // Windows allows neither "*" in a name nor links without privileges
  std::filesystem::create_symlink(outside.path() / "secret.txt", repo.path() / "out-link");
  repo.write("*", "star\n");
#endif
  struct Case {
    const char* path;
    const char* message;
  };
  std::vector<Case> cases = {
      {"a.txt", "Not an untracked file: a.txt"},
      {".env", "Not an untracked file: .env"},
      {".git/config", "Not an untracked file: .git/config"},
      {".git/HEAD", "Not an untracked file: .git/HEAD"},
      {"dir", "Not an untracked file: dir"},
      {"dir/", "Not an untracked file: dir/"},
      {"../secret.txt", "Not an untracked file: ../secret.txt"},
      {"missing.txt", "Not an untracked file: missing.txt"},
      {"", "Not an untracked file: "},
      {"*.txt", "Not an untracked file: *.txt"},
  };
#ifndef _WIN32
  // A link that leads outside the repository is refused as an invalid path, not as a non-untracked
  // file.
  cases.push_back({"out-link", kInvalidFilePath});
#endif
  for (const auto& c : cases) {
    const auto diff = get_untracked_diff(engine(), c.path);
    // Printing *diff on an unexpected success shows what came back.
    ASSERT_FALSE(diff) << c.path << ": " << *diff;
    EXPECT_EQ(diff.error().message, c.message) << c.path;
  }
#ifndef _WIN32
  // "*" names the file called "*", never every untracked file.
  const auto star = get_untracked_diff(engine(), "*");
  ASSERT_TRUE(star) << star.error().message;
  EXPECT_NE(star->find("+star"), std::string::npos);
  EXPECT_EQ(star->find("inner"), std::string::npos);
#endif
}

TEST_F(ChangesTest, UntrackedDiffIsCappedLikeTheOthers) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + "\n";
  repo.write("big.txt", big);
  // With a cap of 4096, the result may exceed it only by the note, for which 200 bytes are
  // allowed.
  const auto diff = get_untracked_diff(engine(), "big.txt", 4096);
  ASSERT_TRUE(diff);
  EXPECT_LT(diff->size(), 4096u + 200);
  EXPECT_NE(diff->find("\n[diff cut at 4096 bytes of "), std::string::npos);
}

// The servers ask for git's words so that the page can say why an action
// failed; git's reasons are the oracle.
TEST_F(ChangesTest, FailedIndexUpdatesLeaveGitsReason) {
  repo.write("a.txt", "changed\n");
  // An existing index.lock makes git add fail as if another git process held the index.
  repo.write((std::filesystem::path(".git") / "index.lock").string(), "");
  std::string reason;
  // The reason out-parameter receives git's own words, while the returned error keeps its fixed
  // message.
  const auto staged = stage_path(engine(), ".", kQuiet, &reason);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message, "git add failed");
  EXPECT_TRUE(reason.starts_with("fatal: Unable to create '")) << reason;
  EXPECT_NE(reason.find("index.lock': File exists."), std::string::npos) << reason;
  std::filesystem::remove(repo.path() / ".git" / "index.lock");

  reason.clear();
  EXPECT_FALSE(stage_path(engine(), "nothing-here.txt", kQuiet, &reason));
  // The message is compared whole, so any trailing newline must already be gone.
  EXPECT_EQ(reason, "fatal: pathspec 'nothing-here.txt' did not match any files");

  // Success leaves nothing, and does what the plain run does.
  reason.clear();
  ASSERT_TRUE(stage_path(engine(), "a.txt", kQuiet, &reason));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(staged_paths(repo), std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(unstage_path(engine(), "a.txt", kQuiet, &reason));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(staged_paths(repo), std::vector<std::string>{});

  // Nothing staged: git explains on its standard output only.
  const auto commit = create_commit(engine(), "x", &reason);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().message, "Commit failed: ");
  EXPECT_TRUE(reason.starts_with("On branch main\nChanges not staged for commit:")) << reason;
}

// The staged diff of a.txt must equal git's diff --cached exactly; a line added to the work tree
// after staging must not appear.
TEST_F(ChangesTest, StagedDiffIsTheIndexAgainstHead) {
  repo.write("a.txt", "one\nstaged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one\nstaged\nlater\n");
  const auto staged = get_diff(engine(), std::string("a.txt"), true);
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, repo.git({"diff", "--cached", "--", "a.txt"}));
  EXPECT_NE(staged->find("+staged"), std::string::npos);
  EXPECT_EQ(staged->find("+later"), std::string::npos);
}

}  // namespace
}  // namespace veltrin::engine
