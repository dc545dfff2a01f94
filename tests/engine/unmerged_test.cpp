// Every path git reports as unmerged stays visible, whatever its file holds,
// and staging never takes conflict markers into the index unnoticed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/attributes.hpp"
#include "engine/changes.hpp"
#include "engine/conflicts.hpp"
#include "engine/repository.hpp"
#include "engine/status.hpp"
#include "engine/unmerged.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempRepo;
using Lines = std::vector<std::string>;
// Passed to every stage_path call below as ChildStdout::ToStderr, so the output of the child that
// staging runs goes to standard error rather than standard output.
constexpr ChildStdout kQuiet = ChildStdout::ToStderr;

// One side of a file in a merge: its content, or nothing for "deleted".
using Side = std::optional<std::string>;

// A base of nullopt leaves the path out of the base commit, which makes both sides add it; an ours
// or theirs of nullopt deletes the file on that branch.
struct FileSides {
  std::string path;
  Side base, ours, theirs;
};

// Commits every base, then the theirs sides on `feature` and the ours sides
// on main, and merges feature into main, which stops on real conflicts.
void merge_with_conflicts(const TempRepo& repo, const std::vector<FileSides>& files) {
  // Writes the side's content, or removes the file for a deleted side; std::filesystem::remove
  // returns false rather than throwing when the file is already absent.
  const auto put = [&](const std::string& path, const Side& content) {
    if (content) repo.write(path, *content);
    else fs::remove(repo.path() / path);
  };
  // seed.txt keeps the base commit non-empty even when every file's base is nullopt, as in the
  // both-added case below.
  repo.write("seed.txt", "seed\n");
  for (const auto& f : files)
    if (f.base) put(f.path, f.base);
  repo.commit_all("base");
  // feature branches from the base commit before main moves on, so both branches diverge from the
  // same base and the merge is three-way.
  repo.git({"checkout", "-q", "-b", "feature"});
  for (const auto& f : files) put(f.path, f.theirs);
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  for (const auto& f : files) put(f.path, f.ours);
  repo.commit_all("ours");
  // git merge exits with 1 when it stops on conflicts; any other code means the setup did not
  // produce the conflicts the test relies on.
  EXPECT_EQ(repo.git_status_code({"merge", "-q", "--no-edit", "feature"}), 1);
}

std::string codes_and_reading(const UnmergedFile& f) {
  static const char* const kReading[] = {"Markers", "NoMarkers", "NotUtf8", "Unreadable", "Missing"};
  return std::string{f.staged_code, f.unstaged_code} + " " + f.path + " " +
         kReading[static_cast<int>(f.reading)];
}

TEST(Unmerged, EveryUnmergedPathIsListedWithWhatItsFileHolds) {
  TempRepo repo;
  merge_with_conflicts(repo, {
      {"both.txt", "base\n", "ours\n", "theirs\n"},                     // UU with markers
      {"deleted by them.txt", "base\n", "changed by us\n", std::nullopt},  // UD
      {"deleted-by-us.txt", "base\n", std::nullopt, "changed by them\n"},  // DU
      {"r\xC3\xA9sum\xC3\xA9.txt", "base\n", "ours\n", "theirs\n"},     // non-ASCII name
      {"latin1.txt", "base\n", "caf\xE9 ours\n", "caf\xE9 theirs\n"},   // not UTF-8
  });
  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  Lines seen;
  for (const auto& f : status->unmerged) seen.push_back(codes_and_reading(f));
  // The expected list is in byte order of path, not the order the files were given: latin1.txt
  // precedes the é-named file, and "deleted by" precedes "deleted-by" because space (0x20) sorts
  // before '-' (0x2D).
  EXPECT_EQ(seen, (Lines{"UU both.txt Markers", "UD deleted by them.txt NoMarkers",
                         "DU deleted-by-us.txt NoMarkers", "UU latin1.txt NotUtf8",
                         "UU r\xC3\xA9sum\xC3\xA9.txt Markers"}));
  // latin1.txt holds markers but reads as NotUtf8, so only the two UTF-8 files with markers get
  // chunk entries.
  Lines with_chunks;
  for (const auto& c : status->conflicts) with_chunks.push_back(c.file_path);
  EXPECT_EQ(with_chunks, (Lines{"both.txt", "r\xC3\xA9sum\xC3\xA9.txt"}));
  // The JSON keeps its shape: unmerged paths show as Conflicted entries only.
  EXPECT_EQ(to_json(*status, JsonLayout::Compact).find("unmerged"), std::string::npos);
}

TEST(Unmerged, BothAddedWithoutMarkersAndBothDeleted) {
  TempRepo repo;
  // Renamed apart on each side: git reports the base path as deleted by both.
  repo.write("gone.txt", "one\ntwo\nthree\nfour\nfive\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.git({"mv", "gone.txt", "theirs-name.txt"});
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.git({"mv", "gone.txt", "ours-name.txt"});
  repo.commit_all("ours");
  EXPECT_EQ(repo.git_status_code({"merge", "-q", "--no-edit", "feature"}), 1);
  // A both-added file whose markers the user already took out.
  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  Lines seen;
  for (const auto& f : status->unmerged) seen.push_back(codes_and_reading(f));
  // gone.txt reads as Missing because neither side left it in the work tree; each renamed copy
  // carries no markers.
  EXPECT_EQ(seen, (Lines{"DD gone.txt Missing", "AU ours-name.txt NoMarkers",
                         "UA theirs-name.txt NoMarkers"}));
  EXPECT_TRUE(status->conflicts.empty());

  // With no base, new.txt is added on both sides (AA); overwriting it by hand removes the markers,
  // yet the path stays unmerged until it is staged.
  TempRepo added;
  merge_with_conflicts(added, {{"new.txt", std::nullopt, "ours\n", "theirs\n"}});
  added.write("new.txt", "settled by hand\n");
  status = get_status(RepoEngine{added.path()});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->unmerged.size(), 1u);
  EXPECT_EQ(codes_and_reading(status->unmerged[0]), "AA new.txt NoMarkers");
  EXPECT_TRUE(status->conflicts.empty());
}

TEST(Unmerged, RenameWithSpacesKeepsRealNames) {
  TempRepo repo;
  repo.write("old name.txt", "content\n");
  repo.commit_all("first");
  repo.git({"mv", "old name.txt", "new \xC3\xA9 name.txt"});
  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->staged.size(), 1u);
  // A staged rename shows as "old -> new" with the real names, unquoted, even with spaces and
  // non-ASCII bytes.
  EXPECT_EQ(status->staged[0].path, "old name.txt -> new \xC3\xA9 name.txt");
  EXPECT_EQ(status->staged[0].staged_code, 'R');
}

TEST(MarkerSize, ReadFromGitAttributes) {
  TempRepo repo;
  repo.write(".gitattributes", "*.sh conflict-marker-size=32\n*.md conflict-marker-size=12\n"
                               "odd.txt conflict-marker-size=abc\nset.txt conflict-marker-size\n"
                               "unset.txt -conflict-marker-size\n");
  const Lines paths = {"t/test lib.sh", "README.md", "plain.txt", "odd.txt", "set.txt", "unset.txt"};
  // One size per path, in order: "t/test lib.sh" matches *.sh in a subfolder, while a non-numeric
  // value, a bare set attribute, an unset one and no attribute all fall back to 7.
  EXPECT_EQ(conflict_marker_sizes(RepoEngine{repo.path()}, paths),
            (std::vector<std::size_t>{32, 12, 7, 7, 7, 7}));
  EXPECT_EQ(conflict_marker_size(RepoEngine{repo.path()}, "a.sh"), 32u);
  EXPECT_TRUE(conflict_marker_sizes(RepoEngine{repo.path()}, {}).empty());
}

TEST(MarkerSize, ParsesCheckAttrOutput) {
  using std::string_literals::operator""s;
  const Lines paths = {"a", "b c", "d", "e"};
  // Each "\0" is ended before a digit because "\0" followed by "32" in one literal would read as
  // the single octal escape \032; the s suffix keeps the embedded NULs in the std::string.
  const std::string out = "a\0conflict-marker-size\0" "32\0"
                          "b c\0conflict-marker-size\0unspecified\0"
                          "d\0conflict-marker-size\0" "0\0"
                          "e\0conflict-marker-size\0" "99999999999999999999999\0"s;
  // Records are path, attribute, value triples: "unspecified", 0 and a value that overflows
  // std::size_t all fall back to 7, and empty output gives 7 for every path.
  EXPECT_EQ(parse_marker_sizes(out, paths), (std::vector<std::size_t>{32, 7, 7, 7}));
  EXPECT_EQ(parse_marker_sizes("", paths), (std::vector<std::size_t>{7, 7, 7, 7}));
}

TEST(MarkerSize, LongMarkersOfAnAttributedFileAreFound) {
  TempRepo repo;
  repo.write(".gitattributes", "*.sh conflict-marker-size=32\n");
  repo.commit_all("attributes");
  merge_with_conflicts(repo, {{"t.sh", "echo base\n", "echo ours\n", "echo theirs\n"}});
  // Confirms git itself wrote 32-byte markers followed by a space, so the single chunk found below
  // shows the scan used the attribute's size and not the default of 7.
  ASSERT_EQ(repo.read("t.sh").substr(0, 33), std::string(32, '<') + " ");
  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->conflicts.size(), 1u);
  ASSERT_EQ(status->conflicts[0].chunks.size(), 1u);
  EXPECT_EQ(status->conflicts[0].chunks[0].ours_content, "echo ours");
  EXPECT_EQ(status->conflicts[0].chunks[0].theirs_content, "echo theirs");
}

TEST(UnmergedPaths, ParsesLsFilesOutput) {
  using std::string_literals::operator""s;
  const std::string out =
      "100644 1111111111111111111111111111111111111111 1\twith space.txt\0"
      "100644 2222222222222222222222222222222222222222 2\twith space.txt\0"
      "100644 3333333333333333333333333333333333333333 3\twith space.txt\0"
      "100644 4444444444444444444444444444444444444444 2\tr\xC3\xA9sum\xC3\xA9.txt\0"
      "garbage without a tab\0"s;
  // Stages 1 to 3 of one path collapse to a single name, and a record without a tab is skipped.
  EXPECT_EQ(parse_unmerged_paths(out), (Lines{"with space.txt", "r\xC3\xA9sum\xC3\xA9.txt"}));
}

struct StageCase {
  std::string pathspec;
  bool refused;
};

TEST(StageRefusal, MarkersBlockStagingUntilResolved) {
  TempRepo repo;
  merge_with_conflicts(repo, {
      {"dir/two chunks.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "o\n2\n3\n4\n5\n6\n7\n8\no\n",
       "t\n2\n3\n4\n5\n6\n7\n8\nt\n"},
      {"kept.txt", "base\n", "changed by us\n", std::nullopt},
  });
  repo.write("untracked.txt", "new\n");
  const RepoEngine engine{repo.path()};
  const std::string index_before = repo.git({"ls-files", "-s"});
  const std::vector<StageCase> cases = {
      {"dir/two chunks.txt", true}, {"dir", true}, {".", true}, {"kept.txt", false},
  };
  for (const auto& c : cases) {
    auto staged = stage_path(engine, c.pathspec, kQuiet);
    EXPECT_EQ(!staged, c.refused) << c.pathspec;
    if (c.refused) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().message,
                "Refusing to stage: conflict markers remain in dir/two chunks.txt (2 chunks). "
                "Resolve every chunk first; nothing was staged");
      // The whole index listing must match byte for byte, so a refusal for "." or "dir" stages
      // nothing at all, not even kept.txt.
      EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before) << c.pathspec;
    }
  }
  // kept.txt (no markers) was staged as before; the marked file still is not.
  EXPECT_EQ(repo.git({"ls-files", "-u", "--", "kept.txt"}), "");
  EXPECT_NE(repo.git({"ls-files", "-u", "--", "dir"}), "");

  // Resolving chunk 2 first leaves chunk 1's number unchanged; the remaining chunk then gives the
  // singular "1 chunk" in the message.
  ASSERT_TRUE(resolve_conflict(engine, "dir/two chunks.txt", 2, Choice::Ours));
  auto half = stage_path(engine, ".", kQuiet);
  ASSERT_FALSE(half);
  EXPECT_NE(half.error().message.find("dir/two chunks.txt (1 chunk)"), std::string::npos);
  ASSERT_TRUE(resolve_conflict(engine, "dir/two chunks.txt", 1, Choice::Theirs));
  ASSERT_TRUE(stage_path(engine, ".", kQuiet));
  EXPECT_EQ(repo.git({"ls-files", "-u"}), "");
  EXPECT_EQ(repo.read("dir/two chunks.txt"), "t\n2\n3\n4\n5\n6\n7\n8\no\n");
}

// A linked work tree and a submodule both have a `.git` file naming the real
// git directory: HEAD and the index are read from there.
TEST(GitDirFile, LinkedWorkTreeAndSubmoduleReadTheirOwnHeadAndIndex) {
  // Under wine the git behind the relay is Linux git, which writes Unix
  // paths on its "gitdir:" lines; Git for Windows writes drive paths.
  VELTRIN_POSIX_ONLY("wine: Linux git writes Unix paths into .git files that Windows cannot follow");
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  // The linked work tree is a sibling folder named after the repository with a "-linked" suffix.
  const fs::path linked = repo.path() / "../" / (repo.path().filename().string() + "-linked");
  repo.git({"worktree", "add", "-q", "-b", "topic", linked.string()});
  auto opened = open_repository(linked / "a.txt");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->root, testing::canonical_root(linked));
  // A linked work tree's git directory is .git/worktrees/<its folder name> inside the main
  // repository.
  EXPECT_EQ(fs::canonical(opened->git_dir), fs::canonical(repo.path() / ".git/worktrees" / linked.filename()));
  // Both the engine from open_repository and one rebuilt from the root alone must follow the .git
  // file to topic's HEAD and the two-entry index.
  for (const RepoEngine& engine : {*opened, RepoEngine{opened->root}}) {
    auto status = get_status(engine);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->current_branch, "topic");
    EXPECT_TRUE(status->index_summary.is_valid);
    EXPECT_EQ(status->index_summary.entry_count, 2u);
  }
  repo.git({"worktree", "remove", "--force", linked.string()});

  TempRepo sub;
  sub.write("s.txt", "s\n");
  sub.commit_all("sub");
  sub.git({"checkout", "-q", "-b", "sub-branch"});
  // git refuses the local file transport for submodule clones unless protocol.file.allow permits
  // it.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "mod"});
  // The submodule's .git is a regular file naming its real git directory, which is the case under
  // test.
  ASSERT_TRUE(fs::is_regular_file(repo.path() / "mod/.git"));
  auto in_sub = open_repository(repo.path() / "mod");
  ASSERT_TRUE(in_sub);
  EXPECT_EQ(in_sub->root, testing::canonical_root(repo.path() / "mod"));
  auto status = get_status(*in_sub);
  ASSERT_TRUE(status);
  // The clone checks out the branch the source repository had checked out, and its index holds
  // only s.txt.
  EXPECT_EQ(status->current_branch, "sub-branch");
  EXPECT_EQ(status->index_summary.entry_count, 1u);
}

TEST(GitDirFile, FindsTheFolderItsLineNames) {
  testing::TempDir dir;
  const auto write = [&](const std::string& content) {
    // Binary and trunc make each case replace the whole file and keep "\r\n" as written on
    // Windows.
    std::ofstream(dir.path() / ".git", std::ios::binary | std::ios::trunc) << content;
  };
  struct Case {
    std::string content;
    fs::path expected;
  };
  const std::vector<Case> cases = {
#ifdef _WIN32  // a rooted path without a drive is on the folder's own drive
      {"gitdir: /abs/wt\n", dir.path().root_name() / "/abs/wt"},
#else
      {"gitdir: /abs/wt\n", "/abs/wt"},
#endif
      {"gitdir: ../main/.git/worktrees/x\n", (dir.path() / "../main/.git/worktrees/x").lexically_normal()},
      {"gitdir: rel\r\n", dir.path() / "rel"},
      {"gitdir:nospace", dir.path() / "nospace"},
      {"not a gitdir line\n", dir.path() / ".git"},
      {"gitdir: \n", dir.path() / ".git"},
  };
  for (const auto& c : cases) {
    write(c.content);
    // The prefix is matched with or without a space, a trailing CR is dropped, relative values are
    // joined to the folder, and a wrong or empty line falls back to the folder's own .git.
    EXPECT_EQ(find_git_dir(dir.path()), c.expected) << c.content;
  }
}

}  // namespace
}  // namespace veltrin::engine
