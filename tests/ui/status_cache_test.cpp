/*
 * Tests StatusCache, which sits in front of route_hud_request. It keeps the answers to the status,
 * log and head requests while its tree watcher sees the repository unchanged. Whether an answer
 * came from the cache is shown by emptying PATH so git cannot start: a kept answer still succeeds,
 * and one that must be recomputed fails with 500. The tests cover dropping kept answers on changes
 * to the work tree, index, refs and ignore rules, and linked work trees. They also cover losing
 * the watch, turning watching off, and routes that are never kept.
 */
#include "ui/status_cache.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_repo.hpp"

namespace veltrin::ui {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// The three requests whose answers the cache keeps.
const RequestHead kStatus{"GET", "/api/status", ""};
const RequestHead kLog{"GET", "/api/log", ""};
const RequestHead kHead{"GET", "/api/head", ""};

// Runs `requests` with no git on PATH: an answer that still succeeds was
// served without starting git.
template <class F>
auto without_git(F&& requests) {
  // getenv may return null when PATH is unset, so an empty string is saved then.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  const TempDir empty;
  // An empty directory as the whole PATH leaves no git program to find.
  testing::set_env("PATH", testing::path_text(empty.path()));
  auto result = requests();
  // PATH is restored before returning, so the rest of the test can run git again.
  testing::set_env("PATH", saved);
  return result;
}

struct Fixture {
  TempRepo repo;
  engine::RepoEngine engine;
  // true turns watching on; with false every request runs git.
  StatusCache cache{true};
  Fixture() {
    repo.write("a.txt", "one\n");
    repo.write("src/b.txt", "two\n");
    repo.commit_all("first");
    // The engine's root is set only after the first commit exists.
    engine.root = repo.path();
  }
  // Comparing the cache's answer with route_hud_request's answer shows whether a kept answer is
  // stale.
  HudResponse cached(const RequestHead& request) { return cache.route(request, engine); }
  HudResponse fresh(const RequestHead& request) { return route_hud_request(request, engine); }
};

TEST(StatusCache, UnchangedRepositoryIsAnsweredWithoutGit) {
  // Builds without a tree watcher cannot keep answers, so these tests are skipped there.
  if (!platform::TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Fixture f;
  for (const RequestHead& request : {kStatus, kLog, kHead}) {
    // The first request runs git and fills the cache.
    const HudResponse first = f.cached(request);
    ASSERT_EQ(first.status_text, "200 OK") << request.target;
    const HudResponse kept = without_git([&] { return f.cached(request); });
    EXPECT_EQ(kept.status_text, "200 OK") << request.target;
    EXPECT_EQ(kept.body, first.body) << request.target;
  }
  // A change drops the kept answer: without git the request now fails.
  f.repo.write("src/b.txt", "changed\n");
  // The edit has dropped the kept status, so without git the request fails.
  EXPECT_EQ(without_git([&] { return f.cached(kStatus); }).status_text, "500 Internal Server Error");
  // With git available again, the recomputed answer matches a direct one.
  EXPECT_EQ(f.cached(kStatus).body, f.fresh(kStatus).body);
}

TEST(StatusCache, EveryChangeIsInTheNextAnswer) {
  if (!platform::TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  struct Case {
    const char* name;
    std::function<void(const TempRepo&)> change;
  };
  // Changes are made through the work tree, the index, new and moved refs, ignore rules inside and
  // outside .git, packed refs, a merge conflict and a soft reset. Each must reach every one of the
  // three answers.
  const Case cases[] = {
      {"edit a tracked file", [](const TempRepo& r) { r.write("a.txt", "edited\n"); }},
      {"file in new nested folders", [](const TempRepo& r) { r.write("n1/n2/n3/new.txt", "n\n"); }},
      {"delete", [](const TempRepo& r) { fs::remove(r.path() / "src/b.txt"); }},
      {"rename a folder", [](const TempRepo& r) { fs::rename(r.path() / "src", r.path() / "lib"); }},
      {"git add", [](const TempRepo& r) { r.write("a.txt", "staged\n"); r.git({"add", "a.txt"}); }},
      {"git commit", [](const TempRepo& r) { r.write("c.txt", "c\n"); r.commit_all("second"); }},
      {"git checkout", [](const TempRepo& r) {
         r.git({"checkout", "-q", "-b", "side"});
         r.write("a.txt", "side\n");
         r.commit_all("on side");
         r.git({"checkout", "-q", "main"});
       }},
      {"ignore rule", [](const TempRepo& r) { r.write("junk.log", "j\n"); r.write(".gitignore", "*.log\n"); }},
      {"exclude file in .git", [](const TempRepo& r) { r.write(".git/info/exclude", "a.txt\nsrc/\n"); }},
      {"packed refs", [](const TempRepo& r) {
         r.git({"branch", "other"});
         r.git({"pack-refs", "--all"});
         r.git({"update-ref", "refs/heads/main", "refs/heads/other"});
       }},
      {"merge conflict", [](const TempRepo& r) { r.make_conflict("m.txt", "base\n", "ours\n", "theirs\n"); }},
      {"reset to the parent", [](const TempRepo& r) {
         r.write("c.txt", "c\n");
         r.commit_all("second");
         r.git({"reset", "-q", "--soft", "HEAD~1"});
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    // All three answers are kept before the change.
    for (const RequestHead& request : {kStatus, kLog, kHead}) f.cached(request);
    c.change(f.repo);
    for (const RequestHead& request : {kStatus, kLog, kHead}) {
      const HudResponse answer = f.cached(request);
      EXPECT_EQ(answer.body, f.fresh(request).body) << c.name << " " << request.target;
      // And the fresh answer is kept again.
      EXPECT_EQ(without_git([&] { return f.cached(request); }).body, answer.body) << c.name << " " << request.target;
    }
  }
}

// Staging rewrites the index but not the history: the kept log answer survives while the kept
// status is dropped.
TEST(StatusCache, StagingKeepsTheHistory) {
  if (!platform::TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Fixture f;
  f.cached(kLog);
  f.repo.write("a.txt", "staged\n");
  f.repo.git({"add", "a.txt"});
  EXPECT_EQ(without_git([&] { return f.cached(kLog); }).status_text, "200 OK");
  EXPECT_EQ(without_git([&] { return f.cached(kStatus); }).status_text, "500 Internal Server Error");
}

// A linked work tree has its own git directory plus the common one of the main repository, and a
// change in either must drop the kept answers.
TEST(StatusCache, LinkedWorkTreeWatchesItsOwnAndTheCommonGitDirectory) {
  if (!platform::TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Fixture f;
  const TempDir outside;
  const fs::path linked = outside.path() / "linked";
  f.repo.git({"worktree", "add", "-q", "-b", "wt", linked.string()});
  engine::RepoEngine engine{linked};
  StatusCache cache(true);
  const auto check = [&](const char* step) {
    for (const RequestHead& request : {kStatus, kLog, kHead})
      EXPECT_EQ(cache.route(request, engine).body, route_hud_request(request, engine).body)
          << step << " " << request.target;
  };
  check("start");
  std::ofstream(linked / "a.txt") << "linked edit\n";
  check("edit");
  f.repo.git({"-C", linked.string(), "add", "a.txt"});
  check("add");
  f.repo.git({"-C", linked.string(), "commit", "-q", "-m", "in linked"});
  check("commit");
  // A ref of the common directory that HEAD of the linked tree points at.
  f.repo.git({"update-ref", "refs/heads/wt", "HEAD"});
  // The linked tree's branch ref lives in the common directory and is moved from the main work
  // tree.
  check("ref moved from the main work tree");
}

// Replacing the git directory removes a watched root: watching ends, that
// is said once, and from then on every request runs git.
TEST(StatusCache, LostWatchIsReportedOnceAndGitRunsEveryTime) {
  if (!platform::TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Fixture f;
  f.cached(kStatus);
  // The watched git directory is deleted and a new repository with branch "other" takes its place.
  fs::remove_all(f.repo.path() / ".git");
  f.repo.git({"init", "-q", "-b", "other"});
  ::testing::internal::CaptureStderr();
  const HudResponse after = f.cached(kStatus);
  // A second request after the loss shows the warning is not repeated.
  f.cached(kStatus);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(after.body, f.fresh(kStatus).body);
  // The answer after the loss reflects the new repository, not the kept one.
  EXPECT_NE(after.body.find(R"("current_branch":"other")"), std::string::npos) << after.body;
  EXPECT_NE(said.find("not watching the repository for changes"), std::string::npos) << said;
  // Searching again past the first occurrence finds nothing, so the warning appeared once.
  EXPECT_EQ(said.find("not watching", said.find("not watching") + 1), std::string::npos) << said;
  // After losing the watch nothing is kept, so without git the request fails.
  EXPECT_EQ(without_git([&] { return f.cached(kStatus); }).status_text, "500 Internal Server Error");
}

TEST(StatusCache, WatchingOffRunsGitEveryTime) {
  Fixture f;
  StatusCache off(false);
  ASSERT_EQ(off.route(kStatus, f.engine).status_text, "200 OK");
  // With watching off, both status and log fail without git, so neither was kept.
  EXPECT_EQ(without_git([&] { return off.route(kStatus, f.engine); }).status_text, "500 Internal Server Error");
  EXPECT_EQ(without_git([&] { return off.route(kLog, f.engine); }).status_text, "500 Internal Server Error");
}

TEST(StatusCache, OtherRoutesAreNeverKept) {
  Fixture f;
  const RequestHead diff{"GET", "/api/diff", ""};
  ASSERT_EQ(f.cached(diff).status_text, "200 OK");
  // The diff route always runs git, even when repeated unchanged.
  EXPECT_EQ(without_git([&] { return f.cached(diff); }).status_text, "500 Internal Server Error");
  // Through the cache, a request that does not match a route exactly still gets a plain 404.
  EXPECT_EQ(f.cached(RequestHead{"GET", "/api/status?x", ""}).status_text, "404 Not Found");
}

}  // namespace
}  // namespace veltrin::ui
