/*
 * Tests the status engine. parse_porcelain_status is fed literal NUL-separated porcelain v1
 * output, and get_status is run on real repositories built with git, including merges left in
 * conflict. The parser puts each entry on a staged side, an unstaged side or both, according to
 * its two code letters, and keeps untracked and conflicted paths in lists of their own. get_status
 * adds the branch, the index summary and the conflict chunks read from conflicted files. describe
 * and z keep the tables short by turning entries into text and building raw parser input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

using testing::TempDir;
using testing::TempRepo;

// "State:path" per entry, so a whole list compares in one expectation.
std::vector<std::string> describe(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(std::string(to_string(e.state)) + ":" + e.path);
  return out;
}

using Lines = std::vector<std::string>;

// Literal `git status --porcelain=v1 -z` output: each field ends with a NUL.
std::string z(std::initializer_list<std::string_view> fields) {
  std::string out;
  // append returns the string, so the NUL is added to the same string, even after an empty field.
  for (std::string_view f : fields) out.append(f).push_back('\0');
  return out;
}

// Expected results for one input: staged and unstaged are described entries, while untracked and
// conflicts are plain paths.
struct ParseCase {
  std::string text;
  Lines staged, unstaged, untracked, conflicts;
};

TEST(StatusParse, ClassifiesEveryPorcelainCode) {
  // The first letter is the staged side and the second the unstaged side. On the staged side M
  // gives Modified, A, T, R and C give Staged, and D gives Deleted; on the unstaged side M and T
  // give Modified and D gives Deleted. Any pair with U, and also AA and DD, goes only to unstaged
  // as Conflicted and into the conflict list.
  const std::vector<ParseCase> cases = {
      {z({"M  a.txt"}), {"Modified:a.txt"}, {}, {}, {}},
      {z({" M a.txt"}), {}, {"Modified:a.txt"}, {}, {}},
      {z({"MM a.txt"}), {"Modified:a.txt"}, {"Modified:a.txt"}, {}, {}},
      {z({"MD a.txt"}), {"Modified:a.txt"}, {"Deleted:a.txt"}, {}, {}},
      {z({"A  a.txt"}), {"Staged:a.txt"}, {}, {}, {}},
      {z({"AM a.txt"}), {"Staged:a.txt"}, {"Modified:a.txt"}, {}, {}},
      {z({"AD a.txt"}), {"Staged:a.txt"}, {"Deleted:a.txt"}, {}, {}},
      {z({"D  a.txt"}), {"Deleted:a.txt"}, {}, {}, {}},
      {z({" D a.txt"}), {}, {"Deleted:a.txt"}, {}, {}},
      // A rename or copy: the new path, then the original in a field of its own.
      {z({"R  new.txt", "old.txt"}), {"Staged:old.txt -> new.txt"}, {}, {}, {}},
      {z({"RM new.txt", "old.txt"}), {"Staged:old.txt -> new.txt"}, {"Modified:old.txt -> new.txt"}, {}, {}},
      {z({"C  b.txt", "a.txt"}), {"Staged:a.txt -> b.txt"}, {}, {}, {}},
      {z({"R  new name.txt", "old name.txt", " M after.txt"}),
       {"Staged:old name.txt -> new name.txt"}, {"Modified:after.txt"}, {}, {}},
      {z({"T  link"}), {"Staged:link"}, {}, {}, {}},
      {z({" T link"}), {}, {"Modified:link"}, {}, {}},
      {z({"?? new.txt"}), {}, {}, {"new.txt"}, {}},
      {z({"?? dir/"}), {}, {}, {"dir/"}, {}},
      {z({"UU c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      {z({"AA c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      {z({"DD c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      {z({"AU c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      {z({"UA c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      {z({"DU c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      {z({"UD c.txt"}), {}, {"Conflicted:c.txt"}, {}, {"c.txt"}},
      // Names are real: no quotes, no escapes, nothing trimmed.
      {z({"?? my file.txt"}), {}, {}, {"my file.txt"}, {}},
      {z({"UU r\xC3\xA9sum\xC3\xA9.txt"}), {}, {"Conflicted:r\xC3\xA9sum\xC3\xA9.txt"}, {},
       {"r\xC3\xA9sum\xC3\xA9.txt"}},
      {z({" M tab\tname"}), {}, {"Modified:tab\tname"}, {}, {}},
      {z({" M \"quoted\" \\ name"}), {}, {"Modified:\"quoted\" \\ name"}, {}, {}},
      {z({" M   padded.txt  "}), {}, {"Modified:  padded.txt  "}, {}, {}},
      {z({" M line\nbreak", "?? b.txt"}), {}, {"Modified:line\nbreak"}, {"b.txt"}, {}},
      {z({" M cr\r"}), {}, {"Modified:cr\r"}, {}, {}},
      // A last entry without its NUL still counts.
      {z({" M a.txt"}) + "?? b.txt", {}, {"Modified:a.txt"}, {"b.txt"}, {}},
      // Entries shorter than three bytes are skipped; three bytes give an empty path.
      {z({"M", "MM", ""}), {}, {}, {}, {}},
      {z({"M  "}), {"Modified:"}, {}, {}, {}},
      // Bytes that are not ASCII codes are not git's output.
      {z({"\xC3\xA9 x.txt", " M ok.txt"}), {}, {"Modified:ok.txt"}, {}, {}},
      // A rename cut short of its original keeps the new path alone.
      {std::string("R  new.txt", 10), {"Staged:new.txt"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Each list is checked on its own, so a failing row shows which list went wrong.
    const ParsedStatus parsed = parse_porcelain_status(c.text);
    EXPECT_EQ(describe(parsed.staged), c.staged) << c.text;
    EXPECT_EQ(describe(parsed.unstaged), c.unstaged) << c.text;
    EXPECT_EQ(parsed.untracked, c.untracked) << c.text;
    EXPECT_EQ(parsed.conflict_paths, c.conflicts) << c.text;
  }
}

TEST(StatusParse, EntriesKeepBothCodesAndGitOrder) {
  // Entries keep git's order rather than being sorted (z stays before a). A path changed on both
  // sides appears in both lists with both codes, and a conflicted entry keeps its U code.
  const ParsedStatus parsed =
      parse_porcelain_status(z({"AD one", "MM two", " M three", "UU four", "?? z", "?? a"}));
  ASSERT_EQ(parsed.staged.size(), 2u);
  EXPECT_EQ(parsed.staged[0].staged_code, 'A');
  EXPECT_EQ(parsed.staged[0].unstaged_code, 'D');
  ASSERT_EQ(parsed.unstaged.size(), 4u);
  EXPECT_EQ(describe(parsed.unstaged),
            (Lines{"Deleted:one", "Modified:two", "Modified:three", "Conflicted:four"}));
  EXPECT_EQ(parsed.unstaged[2].staged_code, ' ');
  EXPECT_EQ(parsed.unstaged[2].unstaged_code, 'M');
  EXPECT_EQ(parsed.unstaged[3].staged_code, 'U');
  EXPECT_EQ(parsed.untracked, (Lines{"z", "a"}));
}

// A clean committed tree still reports the branch, the root exactly as given, and an index of one
// entry.
TEST(GetStatus, CleanTreeHasEmptyListsAndFilledHeader) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->root_dir, repo.path().string());
  EXPECT_EQ(status->current_branch, "main");
  EXPECT_TRUE(status->staged.empty());
  EXPECT_TRUE(status->unstaged.empty());
  EXPECT_TRUE(status->untracked.empty());
  EXPECT_TRUE(status->conflicts.empty());
  EXPECT_TRUE(status->index_summary.is_valid);
  EXPECT_EQ(status->index_summary.entry_count, 1u);
}

TEST(GetStatus, SortsRealChangesIntoTheirLists) {
  // The setup makes one change of each kind: both.txt staged and then changed again, added.txt
  // staged and then deleted, a rename through git mv, a deleted tracked file, an untracked folder,
  // and a name starting with a dash.
  TempRepo repo;
  repo.write("both.txt", "1\n");
  repo.write("old name.txt", "rename me\n");
  repo.write("gone.txt", "x\n");
  repo.commit_all("first");
  repo.write("both.txt", "2\n");
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "3\n");
  repo.write("added.txt", "new\n");
  repo.git({"add", "added.txt"});
  std::filesystem::remove(repo.path() / "added.txt");
  repo.git({"mv", "old name.txt", "renamed.txt"});
  std::filesystem::remove(repo.path() / "gone.txt");
  repo.write("dir/inner.txt", "u\n");
  repo.write("-dash.txt", "u\n");

  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(describe(status->staged),
            (Lines{"Staged:added.txt", "Modified:both.txt", "Staged:old name.txt -> renamed.txt"}));
  // added.txt shows up on both sides, Staged and then Deleted. The untracked folder is listed once
  // as dir/, not file by file.
  EXPECT_EQ(describe(status->unstaged),
            (Lines{"Deleted:added.txt", "Modified:both.txt", "Deleted:gone.txt"}));
  EXPECT_EQ(status->untracked, (Lines{"-dash.txt", "dir/"}));
}

// Commits `base` on main, then `theirs` on a branch and `ours` on main (a
// missing side deletes the file), and merges the branch, which conflicts.
void conflict_on(const TempRepo& repo, const std::string& branch, const std::string& file,
                 const std::optional<std::string>& base, const std::optional<std::string>& ours,
                 const std::optional<std::string>& theirs) {
  // put writes the content or removes the file, so a nullopt side commits a deletion.
  auto put = [&](const std::optional<std::string>& content) {
    if (content) repo.write(file, *content);
    else std::filesystem::remove(repo.path() / file);
  };
  // Without a base the file first appears on the two branches, so both sides add it.
  if (base) {
    put(base);
    repo.commit_all("base " + file);
  }
  repo.git({"checkout", "-q", "-b", branch});
  put(theirs);
  repo.commit_all("theirs " + file);
  repo.git({"checkout", "-q", "main"});
  put(ours);
  repo.commit_all("ours " + file);
  // merge exits with 1 when it stops on a conflict, so a setup that failed to conflict fails here.
  EXPECT_EQ(repo.git_status_code({"merge", "-q", "--no-edit", branch}), 1);
}

std::string numbered(int from, int to, int changed, const std::string& tag) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i == changed || i == changed + 10 ? tag : std::to_string(i)) + "\n";
  return out;
}

TEST(GetStatus, RealMergeConflictsBecomeConflictFiles) {
  TempRepo repo;
  repo.write("seed.txt", "seed\n");
  repo.commit_all("seed");
  // Both modified, two regions ten lines apart.
  conflict_on(repo, "b2", "two.txt", numbered(1, 20, -100, ""), numbered(1, 20, 3, "ours"),
              numbered(1, 20, 3, "theirs"));
  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->staged.empty());
  EXPECT_EQ(describe(status->unstaged), (Lines{"Conflicted:two.txt"}));
  ASSERT_EQ(status->conflicts.size(), 1u);
  const ConflictFile& file = status->conflicts[0];
  EXPECT_EQ(file.file_path, "two.txt");
  ASSERT_EQ(file.chunks.size(), 2u);
  EXPECT_EQ(file.chunks[0].id, 1u);
  // Each region takes five lines: the opening marker, one ours line, the separator, one theirs
  // line and the closing marker. The first region therefore spans 3 to 7 and pushes the rest down
  // by four, so the second starts at 13+4=17 and ends at 21.
  EXPECT_EQ(file.chunks[0].line_start, 3u);
  EXPECT_EQ(file.chunks[0].line_end, 7u);
  EXPECT_EQ(file.chunks[0].ours_content, "ours");
  EXPECT_EQ(file.chunks[0].theirs_content, "theirs");
  EXPECT_EQ(file.chunks[0].base_label, "HEAD");
  EXPECT_EQ(file.chunks[0].theirs_label, "b2");
  EXPECT_EQ(file.chunks[1].id, 2u);
  EXPECT_EQ(file.chunks[1].line_start, 17u);
  EXPECT_EQ(file.chunks[1].line_end, 21u);
}

TEST(GetStatus, BothAddedAndDeletedByThem) {
  TempRepo repo;
  // kept.txt is changed on main and deleted on feature (UD); new.txt is added on both sides with
  // different text (AA).
  repo.write("kept.txt", "base\n");
  repo.commit_all("seed");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("new.txt", "theirs side\n");
  std::filesystem::remove(repo.path() / "kept.txt");
  repo.commit_all("feature");
  repo.git({"checkout", "-q", "main"});
  repo.write("new.txt", "ours side\n");
  repo.write("kept.txt", "changed by us\n");
  repo.commit_all("main");
  EXPECT_EQ(repo.git_status_code({"merge", "-q", "--no-edit", "feature"}), 1);

  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->staged.empty());
  EXPECT_EQ(describe(status->unstaged), (Lines{"Conflicted:kept.txt", "Conflicted:new.txt"}));
  EXPECT_EQ(status->unstaged[0].staged_code, 'U');
  EXPECT_EQ(status->unstaged[0].unstaged_code, 'D');
  EXPECT_EQ(status->unstaged[1].staged_code, 'A');
  EXPECT_EQ(status->unstaged[1].unstaged_code, 'A');
  // The deleted-by-them file has no markers, so only the both-added one is listed.
  ASSERT_EQ(status->conflicts.size(), 1u);
  EXPECT_EQ(status->conflicts[0].file_path, "new.txt");
  EXPECT_EQ(status->conflicts[0].chunks.at(0).ours_content, "ours side");
  EXPECT_EQ(status->conflicts[0].chunks.at(0).theirs_content, "theirs side");
}

TEST(GetStatus, AwkwardConflictedNames) {
  TempRepo repo;
  repo.write("seed.txt", "seed\n");
  repo.commit_all("seed");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("-lead.txt", "theirs\n");
  repo.write("with space.txt", "theirs\n");
  repo.commit_all("feature");
  repo.git({"checkout", "-q", "main"});
  repo.write("-lead.txt", "ours\n");
  repo.write("with space.txt", "ours\n");
  repo.commit_all("main");
  EXPECT_EQ(repo.git_status_code({"merge", "-q", "--no-edit", "feature"}), 1);

  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  // Real names: both files are read and scanned (quoted names once named no file).
  EXPECT_EQ(describe(status->unstaged), (Lines{"Conflicted:-lead.txt", "Conflicted:with space.txt"}));
  ASSERT_EQ(status->conflicts.size(), 2u);
  // Conflict files come in the same order as the unstaged list.
  EXPECT_EQ(status->conflicts[0].file_path, "-lead.txt");
  EXPECT_EQ(status->conflicts[1].file_path, "with space.txt");
  EXPECT_EQ(status->conflicts[1].chunks.at(0).theirs_content, "theirs");
}

TEST(GetStatus, ConflictedLinkLeadingOutIsNotRead) {
  VELTRIN_POSIX_ONLY("symbolic links need privileges on Windows that tests do not have");
  TempRepo repo;
  TempDir outside;
  // The outside file holds conflict markers, so any chunk in the result would show it was read.
  // The path stays listed as Conflicted, but the conflict list must be empty.
  std::ofstream(outside.path() / "secret.txt") << "<<<<<<< a\nsecret\n=======\nx\n>>>>>>> b\n";
  repo.make_conflict("link.txt", "base\n", "ours\n", "theirs\n");
  // The conflicted path now leads out of the repository.
  std::filesystem::remove(repo.path() / "link.txt");
  std::filesystem::create_symlink(outside.path() / "secret.txt", repo.path() / "link.txt");

  auto status = get_status(RepoEngine{repo.path()});
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_FALSE(status->unstaged.empty());
  EXPECT_EQ(status->unstaged[0].state, FileState::Conflicted);
  EXPECT_TRUE(status->conflicts.empty());
}

TEST(GetStatus, OutsideARepositoryGivesEmptyListsNotAnError) {
  TempDir dir;
  testing::scrub_git_environment();
  // The ceiling at the temporary folder's parent keeps git from finding a repository above it. The
  // variable is unset before any assertion can return early.
  testing::set_env("GIT_CEILING_DIRECTORIES", testing::path_text(dir.path().parent_path()));
  auto status = get_status(RepoEngine{dir.path()});
  testing::unset_env("GIT_CEILING_DIRECTORIES");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->unstaged.empty());
  EXPECT_EQ(status->current_branch, "HEAD");
  EXPECT_FALSE(status->index_summary.is_valid);
}

TEST(GetStatus, MissingGitIsTheSystemMessage) {
  TempRepo repo;
  TempDir empty;
  // PATH is saved first, since getenv may return null. It is then pointed at an empty folder so no
  // git can be found, and restored before the assertions so a failure cannot leave it changed.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  testing::set_env("PATH", testing::path_text(empty.path()));
  auto status = get_status(RepoEngine{repo.path()});
  testing::set_env("PATH", saved);
  ASSERT_FALSE(status);
  // The error is the system's text for a program that could not be found, passed through
  // unchanged.
  EXPECT_EQ(status.error().message, "No such file or directory");
}

}  // namespace
}  // namespace veltrin::engine
