/*
 * Tests find_repository_root and read_current_branch against real repositories and hand-built
 * ones. Root finding walks up from a start path to the nearest directory holding a .git entry,
 * which may be a folder or a file. The tests fix which results are canonicalised and which are
 * walked as given. Branch reading is fed hand-written HEAD files of every shape, then real git
 * checkouts, including unborn and detached states.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/repository.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// Parent folders are created first, so a nested path such as .git/HEAD can be written into an
// empty directory. Binary mode keeps \r and non-ASCII bytes exactly.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

TEST(FindRepositoryRoot, FindsTheRootFromInsideTheWorkingCopy) {
  TempRepo repo;
  repo.write("a/b/c/file.txt", "x");
  // Starts include the root, nested folders, a file, a path that goes through .. and a path that
  // does not exist.
  const std::vector<fs::path> starts = {
      repo.path(), repo.path() / "a", repo.path() / "a/b/c", repo.path() / "a/b/c/file.txt",
      repo.path() / "a/b/../b/c",
      repo.path() / "a/does-not-exist",  // missing paths are walked lexically
  };
  for (const auto& start : starts) {
    auto root = find_repository_root(start);
    ASSERT_TRUE(root) << start;
    // A path that cannot be canonicalised is walked as given (on POSIX the
    // temporary folder is canonical already; on Windows its extended-length
    // form is not what was given).
    const bool missing = !fs::exists(start);
    // Existing starts are compared with the canonical root. A missing start is compared with the
    // path as given, since it is walked without canonicalising.
    EXPECT_EQ(*root, missing ? repo.path() : testing::canonical_root(repo.path())) << start;
  }
}

TEST(FindRepositoryRoot, InnermostRepositoryWins) {
  TempRepo outer;
  fs::create_directories(outer.path() / "inner/.git");
  fs::create_directories(outer.path() / "inner/src");
  // The inner .git folder makes inner a repository of its own, so a walk starting inside it stops
  // there, while starting at outer still finds outer.
  EXPECT_EQ(*find_repository_root(outer.path() / "inner/src"), testing::canonical_root(outer.path() / "inner"));
  EXPECT_EQ(*find_repository_root(outer.path()), testing::canonical_root(outer.path()));
}

TEST(FindRepositoryRoot, AcceptsDotGitFileOfLinkedWorkTree) {
  TempDir dir;
  // A .git that is a file still marks the root. Reading the branch there gives the fallback HEAD
  // rather than an error.
  write(dir.path() / "wt/.git", "gitdir: /somewhere/else\n");
  fs::create_directories(dir.path() / "wt/sub");
  auto root = find_repository_root(dir.path() / "wt/sub");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, testing::canonical_root(dir.path() / "wt"));
  EXPECT_EQ(read_current_branch(RepoEngine{*root}), "HEAD");
}

TEST(FindRepositoryRoot, FailsOutsideAnyRepository) {
  TempDir dir;
  fs::create_directories(dir.path() / "x/y");
  for (const auto& start : {dir.path() / "x/y", dir.path() / "missing/deeper"}) {
    auto root = find_repository_root(start);
    ASSERT_FALSE(root);
    // A real folder and a missing path fail with the same message.
    EXPECT_EQ(root.error().message, "Not a git repository (or any parent up to mount root)");
  }
}

TEST(FindRepositoryRoot, ResolvesSymbolicLinks) {
  VELTRIN_POSIX_ONLY("symbolic links need privileges on Windows that tests do not have");
  TempRepo repo;
  TempDir elsewhere;
  fs::create_directory_symlink(repo.path(), elsewhere.path() / "link");
  // Starting through a link to the repository returns the repository's own path, not the link's
  // path.
  EXPECT_EQ(*find_repository_root(elsewhere.path() / "link"), repo.path());
}

struct HeadCase {
  std::string content;
  std::string branch;
};

TEST(ReadCurrentBranch, ReadsEveryHeadShape) {
  // Only refs/heads/ refs give a branch name, after trimming white space and a trailing \r\n; an
  // empty name stays empty. Any other text of seven or more bytes is shown as detached at its
  // first seven bytes, even a remote ref ("ref: re"). Shorter text gives HEAD, and so does a name
  // that is not UTF-8. A seven-byte cut that ends inside a character ends in the replacement
  // sequence.
  const std::vector<HeadCase> cases = {
      {"ref: refs/heads/main\n", "main"},
      {"ref: refs/heads/feature/x\n", "feature/x"},
      {"ref: refs/heads/main\r\n", "main"},
      {"ref: refs/heads/", ""},
      {"ref: refs/heads/\n", ""},
      {"  ref: refs/heads/trimmed  \n", "trimmed"},
      {"0123456789abcdef0123456789abcdef01234567\n", "HEAD detached at 0123456"},
      {"ref: refs/remotes/origin/main\n", "HEAD detached at ref: re"},
      {"abcdef\n", "HEAD"},
      {"abcdefg", "HEAD detached at abcdefg"},
      {"", "HEAD"},
      {"ref: refs/heads/caf\xC3\xA9\n", "caf\xC3\xA9"},
      {"ref: refs/heads/\xFF\n", "HEAD"},            // not UTF-8: unreadable
      {"abcdef\xC3\xA9xyz", "HEAD detached at abcdef\xEF\xBF\xBD"},  // 7 bytes end inside a character
  };
  for (const auto& c : cases) {
    TempDir dir;
    write(dir.path() / ".git/HEAD", c.content);
    EXPECT_EQ(read_current_branch(RepoEngine{dir.path()}), c.branch) << c.content;
  }
}

// Neither a missing HEAD nor a HEAD that is a folder is an error; both read as HEAD.
TEST(ReadCurrentBranch, MissingHeadReadsAsHead) {
  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  EXPECT_EQ(read_current_branch(RepoEngine{dir.path()}), "HEAD");
  fs::create_directories(dir.path() / ".git/HEAD");  // a directory is not readable text
  EXPECT_EQ(read_current_branch(RepoEngine{dir.path()}), "HEAD");
}

TEST(ReadCurrentBranch, FollowsRealGitCheckouts) {
  TempRepo repo;
  // Before any commit exists, the unborn branch is already reported by name.
  EXPECT_EQ(read_current_branch(RepoEngine{repo.path()}), "main");  // unborn branch
  repo.write("f", "1");
  repo.commit_all("one");
#ifdef _WIN32
  // Names holding & and quote characters check that the branch comes back byte for byte.
  const std::string branch = "topic/a&b'c";  // "<" cannot be in a Windows file name, a loose ref's
#else
  const std::string branch = "topic/a<b&c";
#endif
  repo.git({"checkout", "-q", "-b", branch});
  EXPECT_EQ(read_current_branch(RepoEngine{repo.path()}), branch);
  // rev-parse prints the full hash; the expectation keeps its first seven characters, the same cut
  // as the detached cases above.
  std::string head = repo.git({"rev-parse", "HEAD"});
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(read_current_branch(RepoEngine{repo.path()}), "HEAD detached at " + head.substr(0, 7));
}

}  // namespace
}  // namespace veltrin::engine
