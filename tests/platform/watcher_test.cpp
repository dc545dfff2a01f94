/*
 * Drives TreeWatcher against real folders under a TempDir: each test builds a small tree, starts
 * the watcher, changes files or folders and calls drain, expecting Quiet, Changed or Lost. One
 * change should be reported by one drain and not by the next, so the tests drain after every step.
 * Most tests skip when TreeWatcher::supported() is false; the refusal tests check what start and
 * drain give when watching cannot begin.
 */
#include "platform/watcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_repo.hpp"

namespace veltrin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Missing parent folders are created first, so a case can write into a folder that does not exist
// yet; the stream is a temporary, so the file is closed at the end of the statement.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tree with a file at the top, a nested folder with a file, a folder that
// is left out and a quiet name; watched from the start.
struct Watched {
  TempDir dir;
  TreeWatcher watcher;
  fs::path root() const { return dir.path(); }
  // The files are written before start, so making them is not a change; the root leaves out the
  // skipped folder and treats quiet.txt as a quiet name. start gives back a failure that is empty
  // on success and is printed otherwise.
  Watched() {
    write(root() / "top.txt", "top\n");
    write(root() / "a/b/deep.txt", "deep\n");
    write(root() / "skipped/inside.txt", "x\n");
    write(root() / "quiet.txt", "q\n");
    const auto failure = watcher.start({WatchRoot{root(), {root() / "skipped"}, {"quiet.txt"}}});
    EXPECT_FALSE(failure) << *failure;
  }
};

TEST(TreeWatcher, EveryKindOfChangeIsSeen) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"write at the top", [](const fs::path& r) { write(r / "top.txt", "changed\n"); }},
      {"write two folders down", [](const fs::path& r) { write(r / "a/b/deep.txt", "changed\n"); }},
      {"append without closing", [](const fs::path& r) { std::ofstream(r / "a/b/deep.txt", std::ios::app) << "more"; }},
      {"new file", [](const fs::path& r) { write(r / "a/new.txt", "n\n"); }},
      {"delete", [](const fs::path& r) { fs::remove(r / "a/b/deep.txt"); }},
      {"rename a file", [](const fs::path& r) { fs::rename(r / "top.txt", r / "a/moved.txt"); }},
      {"rename a folder", [](const fs::path& r) { fs::rename(r / "a/b", r / "b2"); }},
      {"new empty folder", [](const fs::path& r) { fs::create_directory(r / "a/empty"); }},
      {"mode change", [](const fs::path& r) {
         // Only the mode bits change here, not the content.
         fs::permissions(r / "top.txt", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"remove a folder", [](const fs::path& r) { fs::remove_all(r / "a"); }},
      {"symbolic link", [](const fs::path& r) { fs::create_symlink("top.txt", r / "a/link"); }},
  };
  // A fresh Watched for each case, so every change meets the untouched tree and no event of an
  // earlier case leaks in; the first drain shows the setup itself left nothing pending.
  for (const Case& c : cases) {
    Watched w;
    EXPECT_EQ(w.watcher.drain(), WatchOutcome::Quiet) << c.name;
    c.change(w.root());
    EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed) << c.name;
    EXPECT_EQ(w.watcher.drain(), WatchOutcome::Quiet) << c.name << ": a change counts once";
  }
}

TEST(TreeWatcher, ReadingTheTreeIsNotAChange) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Watched w;
  EXPECT_EQ(read(w.root() / "a/b/deep.txt"), "deep\n");
  // Listing and inspecting every entry, like reading a file, must leave drain Quiet.
  for (const auto& entry : fs::recursive_directory_iterator(w.root())) (void)entry.is_regular_file();
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Quiet);
}

TEST(TreeWatcher, SkippedFoldersAndQuietNamesDoNotCount) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Watched w;
  write(w.root() / "skipped/inside.txt", "changed\n");
  write(w.root() / "skipped/new/deeper.txt", "n\n");
  write(w.root() / "quiet.txt", "changed\n");
  // Writes inside the skipped folder, including into a folder made there after the start, and to
  // the top-level quiet name all give Quiet.
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Quiet);
  // A quiet name counts only directly inside the root.
  write(w.root() / "a/quiet.txt", "n\n");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
}

// Folders made after the start are watched, with whatever was made inside
// them before the watch could be added.
TEST(TreeWatcher, NewFoldersAreWatchedToTheirDepth) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Watched w;
  // The folders and early.txt appear before any watch can be added on them, yet one drain reports
  // them and the next is Quiet.
  fs::create_directories(w.root() / "n1/n2/n3/n4");
  write(w.root() / "n1/n2/n3/early.txt", "e\n");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Quiet);
  // One file at each depth of the new folders, so every level must have its own watch; early.txt
  // is rewritten, not created.
  for (const char* file : {"n1/n2/n3/n4/late.txt", "n1/n2/n3/early.txt", "n1/n2/x.txt"}) {
    write(w.root() / file, "later\n");
    EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed) << file;
  }
}

TEST(TreeWatcher, RenamedFoldersStayWatchedUnderTheirNewName) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Watched w;
  fs::rename(w.root() / "a", w.root() / "renamed");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
  // A folder made inside the renamed one must be found by its new path.
  fs::create_directories(w.root() / "renamed/b/fresh");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
  write(w.root() / "renamed/b/fresh/f.txt", "f\n");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
  // A folder moved in from outside the tree is watched too.
  TempDir outside;
  write(outside.path() / "o/p/q.txt", "q\n");
  // The folder arrives by rename from another TempDir with its contents already inside.
  fs::rename(outside.path() / "o", w.root() / "o");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
  write(w.root() / "o/p/q.txt", "changed\n");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
}

TEST(TreeWatcher, OverflowingTheQueueStillFindsNewFolders) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  Watched w;
  // Three events a file, 18,000 in all: more than the kernel queues by
  // default (16,384), so the folder made last has no event of its own. The
  // watcher walks the trees again and watches it.
  for (int i = 0; i < 6000; ++i) write(w.root() / "a" / ("f" + std::to_string(i)), "x");
  fs::create_directories(w.root() / "a/late/later");
  // The whole burst, overflow included, is one Changed, and nothing is left pending after it.
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Quiet);
  write(w.root() / "a/late/later/f.txt", "changed");
  EXPECT_EQ(w.watcher.drain(), WatchOutcome::Changed);
}

TEST(TreeWatcher, RemovedRootEndsWatching) {
  if (!TreeWatcher::supported()) GTEST_SKIP() << "this build cannot watch";
  TempDir dir;
  const fs::path root = dir.path() / "root";
  write(root / "f.txt", "f\n");
  TreeWatcher watcher;
  // An empty result means the watch started.
  ASSERT_FALSE(watcher.start({WatchRoot{root, {}, {}}}));
  fs::remove_all(root);
  // Once lost, drain keeps answering Lost, and lost_reason says the root was removed.
  EXPECT_EQ(watcher.drain(), WatchOutcome::Lost);
  EXPECT_NE(watcher.lost_reason().find("removed"), std::string::npos) << watcher.lost_reason();
  EXPECT_EQ(watcher.drain(), WatchOutcome::Lost);
}

TEST(TreeWatcher, BuildWithoutWatcherRefusesEveryStart) {
  if (TreeWatcher::supported()) GTEST_SKIP() << "this build watches";
  TempDir dir;
  TreeWatcher watcher;
  EXPECT_TRUE(watcher.start({WatchRoot{dir.path(), {}, {}}}));
  EXPECT_EQ(watcher.drain(), WatchOutcome::Lost);
  EXPECT_FALSE(watcher.lost_reason().empty());
}

TEST(TreeWatcher, RootThatCannotBeWatchedIsRefusedAtStart) {
  TempDir dir;
  write(dir.path() / "file", "f\n");
  // A missing path and a plain file: both must make start fail and drain answer Lost, in every
  // build.
  for (const fs::path& root : {dir.path() / "absent", dir.path() / "file"}) {
    TreeWatcher watcher;
    EXPECT_TRUE(watcher.start({WatchRoot{root, {}, {}}})) << root;
    EXPECT_EQ(watcher.drain(), WatchOutcome::Lost) << root;
  }
}

}  // namespace
}  // namespace veltrin::platform
