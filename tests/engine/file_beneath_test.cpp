// Opening files below the repository root by descriptor, and replacing them
// without lost updates or leftovers, on real folders, links, pipes and devices.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/conflicts.hpp"
#include "engine/file_beneath.hpp"
#include "engine/repository.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr char kLinksAndPipes[] = "symbolic links and named pipes in the tree are POSIX-only";

constexpr char kInvalidPath[] = "Invalid file path: must be relative and inside the repository";
constexpr char kConflicted[] = "<<<<<<< L\no\n=======\nt\n>>>>>>> R\n";

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
  return out;
}

// A repository-like folder with plain, nested and linked files, and a folder
// outside it that links point to.
struct Tree {
  TempDir outside;
  TempDir root;
  Tree() {
    put(outside.path() / "victim.txt", "outside\n");
    put(root.path() / "f.txt", "plain\n");
    put(root.path() / "a/b/f.txt", "nested\n");
    put(root.path() / "real/f.txt", "real\n");
    fs::create_directories(root.path() / "sub");
    fs::create_symlink("real/f.txt", root.path() / "link.txt");
    fs::create_symlink("real", root.path() / "ldir");
    fs::create_symlink("../f.txt", root.path() / "real/up.txt");
    fs::create_symlink(root.path() / "real/f.txt", root.path() / "abs.txt");
    fs::create_symlink(".", root.path() / "self");
    fs::create_symlink("loop.txt", root.path() / "loop.txt");
    fs::create_symlink("../" + outside.path().filename().string() + "/victim.txt", root.path() / "out.txt");
    fs::create_symlink(outside.path() / "victim.txt", root.path() / "absout.txt");
    fs::create_symlink(outside.path(), root.path() / "outdir");
    fs::create_symlink("real/../../x.txt", root.path() / "climb.txt");
#ifndef _WIN32
    ::mkfifo((root.path() / "pipe.txt").c_str(), 0644);
#endif
  }
};

struct OpenCase {
  const char* relative;
  const char* content;  // expected bytes, or nullptr for an error
  const char* error;
};

TEST(FileBeneath, OpensRegularFilesBelowTheRootOnly) {
  VELTRIN_POSIX_ONLY(kLinksAndPipes);
  Tree tree;
  const std::vector<OpenCase> cases = {
      {"f.txt", "plain\n", nullptr},
      {"a/b/f.txt", "nested\n", nullptr},
      {"./a//b/f.txt", "nested\n", nullptr},
      {"link.txt", "real\n", nullptr},
      {"ldir/f.txt", "real\n", nullptr},
      {"real/up.txt", "plain\n", nullptr},
      {"abs.txt", "real\n", nullptr},
      {"self/self/f.txt", "plain\n", nullptr},
      {"out.txt", nullptr, kInvalidPath},
      {"absout.txt", nullptr, kInvalidPath},
      {"outdir/victim.txt", nullptr, kInvalidPath},
      {"climb.txt", nullptr, kInvalidPath},
      {"../f.txt", nullptr, kInvalidPath},
      {"a/../f.txt", nullptr, kInvalidPath},
      {"", nullptr, kInvalidPath},
      {"/etc/passwd", nullptr, kInvalidPath},
      {"loop.txt", nullptr, "Too many levels of symbolic links"},
      {"pipe.txt", nullptr, kNotRegularFile},
      {"sub", nullptr, "Is a directory"},
      {"self", nullptr, "Is a directory"},
      {"missing.txt", nullptr, "No such file or directory"},
      {"nodir/f.txt", nullptr, "No such file or directory"},
      {"f.txt/x", nullptr, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto text = read_file_beneath(tree.root.path(), c.relative);
    if (c.content) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, c.content);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, c.error);
    }
  }
  EXPECT_EQ(read_file_beneath(tree.root.path(), std::string("f.txt\0x", 7)).error().message, kInvalidPath);
}

TEST(FileBeneath, DeviceIsNeverOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "device nodes in a folder are POSIX-only";
#else
  TempDir dir;
  const fs::path node = dir.path() / "dev.txt";
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs privileges";
  auto text = read_file_beneath(dir.path(), "dev.txt");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, kNotRegularFile);
#endif
}

// read_file follows links (HEAD may be one) but opens nothing but a regular
// file, and never waits on a pipe without a writer.
TEST(ReadFile, RefusesAnythingButARegularFile) {
  VELTRIN_POSIX_ONLY(kLinksAndPipes);
  Tree tree;
  const std::vector<std::pair<fs::path, const char*>> cases = {
      {tree.root.path() / "pipe.txt", kNotRegularFile},
      {"/dev/null", kNotRegularFile},
      {tree.root.path() / "sub", "Is a directory"},
      {tree.root.path() / "missing.txt", "No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    auto text = read_file(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().message, message) << path;
  }
  EXPECT_EQ(read_file(tree.root.path() / "link.txt").value_or("?"), "real\n");

  // HEAD read as a named pipe gives the fallback at once.
  fs::create_directories(tree.root.path() / ".git");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((tree.root.path() / ".git/HEAD").c_str(), 0644), 0);
  EXPECT_EQ(read_current_branch(tree.root.path()), "HEAD");
#endif
}

// A folder swapped for a link to the outside after the walk went through it:
// the descriptor still names the real folder, so the write lands there (or
// is refused), never outside; and the next walk refuses the link.
TEST(FileBeneath, FolderSwappedForALinkNeverLeadsOut) {
  VELTRIN_POSIX_ONLY(kLinksAndPipes);
  Tree tree;
  put(tree.root.path() / "d/f.txt", kConflicted);
  put(tree.outside.path() / "f.txt", kConflicted);
  auto place = locate_beneath(tree.root.path(), "d/f.txt");
  ASSERT_TRUE(place) << place.error().message;
  auto opened = open_regular_file(*place);
  ASSERT_TRUE(opened) << opened.error().message;
  auto text = read_whole(*opened);
  ASSERT_TRUE(text);

  fs::rename(tree.root.path() / "d", tree.root.path() / "d-old");
  fs::create_symlink(tree.outside.path(), tree.root.path() / "d");
  ASSERT_TRUE(replace_file_beneath(*place, *opened, *text, "t\n", "d/f.txt"));
  EXPECT_EQ(slurp(tree.outside.path() / "f.txt"), kConflicted);
  EXPECT_EQ(slurp(tree.root.path() / "d-old/f.txt"), "t\n");

  auto again = resolve_conflict(RepoEngine{tree.root.path()}, "d/f.txt", 1, Choice::Theirs);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kInvalidPath);
  EXPECT_EQ(slurp(tree.outside.path() / "f.txt"), kConflicted);
}

// Whatever another program does to the file between our read and our
// rename, its change stays and ours is refused; no temporary file remains.
TEST(ReplaceFileBeneath, RefusesWhenTheFileChangedMeanwhile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* after;  // the file's bytes afterwards, nullptr when gone
  };
  std::vector<Case> cases = {
      {"rewritten in place, same size", [](const fs::path& f) { put(f, "<<<<<<< L\nX\n=======\nt\n>>>>>>> R\n"); },
       "<<<<<<< L\nX\n=======\nt\n>>>>>>> R\n"},
      {"appended to", [](const fs::path& f) { std::ofstream(f, std::ios::app | std::ios::binary) << "more\n"; },
       "<<<<<<< L\no\n=======\nt\n>>>>>>> R\nmore\n"},
  };
#ifndef _WIN32
  // Windows refuses to replace a file that we hold open. Removing it is
  // refused by the name check on Windows (the name is gone, or delete
  // pending and unopenable), but wine keeps the name openable until our
  // handle closes: left out there.
  cases.push_back({"removed", [](const fs::path& f) { fs::remove(f); }, nullptr});
  cases.push_back({"replaced by another file",
                   [](const fs::path& f) {
                     put(f.string() + ".new", "other\n");
                     fs::rename(f.string() + ".new", f);
                   },
                   "other\n"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    put(file, kConflicted);
    auto place = locate_beneath(dir.path(), "f.txt");
    ASSERT_TRUE(place);
    auto opened = open_regular_file(*place);
    ASSERT_TRUE(opened);
    auto text = read_whole(*opened);
    ASSERT_TRUE(text);
    c.change(file);
    auto outcome = replace_file_beneath(*place, *opened, *text, "t\n", "f.txt");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "f.txt changed while resolving; list the conflicts again");
    if (c.after) {
      EXPECT_EQ(slurp(file), c.after);
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"f.txt"}));
    } else {
      EXPECT_TRUE(names_in(dir.path()).empty());
    }
  }
}

// Threads of one process resolving chunk 1 of the same file at once take
// turns: every answered success is a region resolved, none is lost.
TEST(ResolveConflict, ConcurrentResolvesOfOneFileLoseNothing) {
  // Windows 10 1809 and later move a name over a file other threads hold
  // open (POSIX rename semantics); wine has no such rename, and MoveFileExW
  // is then refused while another resolve holds the file.
  VELTRIN_POSIX_ONLY("wine lacks the POSIX-semantics rename that lets a held-open file be replaced");
  TempDir dir;
  std::string text;
  constexpr int kRegions = 12, kThreads = 6;
  for (int i = 0; i < kRegions; ++i) text += "<<<<<<< L\no\n=======\nt\n>>>>>>> R\n";
  put(dir.path() / "f.txt", text);
  std::atomic<int> successes{0};
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto outcome = resolve_conflict(RepoEngine{dir.path()}, "f.txt", 1, Choice::Theirs);
      if (outcome) ++successes;
      else errors[i] = outcome.error().message;
    });
  for (auto& t : threads) t.join();
  const std::string after = slurp(dir.path() / "f.txt");
  std::string failures;
  for (const auto& e : errors) failures += e.empty() ? "" : e + "; ";
  EXPECT_EQ(successes.load(), kThreads) << failures;
  EXPECT_EQ(scan_conflict_markers(after).size(), static_cast<std::size_t>(kRegions - successes.load()));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"f.txt"}));
}

TEST(TempNames, OursAreRecognisedAndNothingElse) {
  long pid = -1;
  EXPECT_EQ(temp_name_for("f.txt", 4242, "aB3xYz"), ".f.txt.veltrin-4242-aB3xYz");
  EXPECT_TRUE(is_our_temp_name(".f.txt.veltrin-4242-aB3xYz", pid));
  EXPECT_EQ(pid, 4242);
  EXPECT_TRUE(is_our_temp_name(".f.txt.veltrin-aB3xYz", pid));
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(temp_name_for(std::string(300, 'n'), 1, "abcdef").size(), 1 + 200 + 9 + 2 + 6u);
  for (const char* other : {"f.txt.veltrin-4242-aB3xYz", ".f.txt.veltrin-4242-aB3xY", ".f.txt.veltrin-42x2-aB3xYz",
                            ".f.txt.veltrin--aB3xYz", ".f.txt.veltrin-4242-aB3x-z", ".veltrin-aB3xYz", ".f.txt"}) {
    EXPECT_FALSE(is_our_temp_name(other, pid)) << other;
  }
}

// Sets the modification time of a file or folder an hour back.
void make_an_hour_old(const fs::path& p) {
#ifdef _WIN32
  // The C runtime cannot set a folder's times on Windows; the system can.
  HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart -= 36'000'000'000ULL;  // an hour in 100 ns steps
  const FILETIME old{t.LowPart, t.HighPart};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &old)) << p;
  ::CloseHandle(h);
#else
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
#endif
}

// Before each resolve, temporary files that a killed resolve left in the
// folder go; those of a live resolve, other names and folders stay.
TEST(ResolveConflict, RemovesStaleTemporaryFilesOfOurs) {
  TempDir dir;
  put(dir.path() / "f.txt", kConflicted);
  const std::string live = temp_name_for("f.txt", testing::current_process_id(), "LiveAB");
  struct Entry {
    std::string name;
    bool old;
    bool folder;
    bool stays;
  };
  const std::vector<Entry> entries = {
      {temp_name_for("f.txt", 999999999, "DeadAB"), false, false, false},  // creator gone
      {live, false, false, true},                                          // creator alive, fresh
      {temp_name_for("f.txt", testing::current_process_id(), "OldLiv"), true, false, false},  // alive but long stale
      {".g.txt.veltrin-OldFmt", true, false, false},                       // older form, stale
      {".g.txt.veltrin-NewFmt", false, false, true},                       // older form, fresh
      {".g.txt.veltrin-1-Folder", true, true, true},                       // a folder is never ours
      {"notes.veltrin-ABCDEF", true, false, true},                         // not our pattern
  };
  for (const auto& e : entries) {
    const fs::path p = dir.path() / e.name;
    if (e.folder) fs::create_directories(p);
    else put(p, "left\n");
    if (e.old) make_an_hour_old(p);
  }
  ASSERT_TRUE(resolve_conflict(RepoEngine{dir.path()}, "f.txt", 1, Choice::Theirs));
  std::set<std::string> expected{"f.txt"};
  for (const auto& e : entries)
    if (e.stays) expected.insert(e.name);
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(slurp(dir.path() / "f.txt"), "t\n");
}

}  // namespace
}  // namespace veltrin::engine
