/*
 * Tests for conflict-marker scanning, single-region rewriting, choice parsing and resolving on
 * disk. The scan tests flatten each found chunk to a string through describe() and compare lists
 * of them. The rewrite tests check that the chosen region becomes plain lines while every other
 * region is rewritten with numbered labels. The resolver tests run against real directories and
 * use Snapshot to show that a refusal or a failed write leaves bytes, kind, mode and folder
 * listing as they were.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/changes.hpp"
#include "engine/conflicts.hpp"
#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// id, start, end, ours, theirs, base label, their label, joined by "|".
std::vector<std::string> describe(const std::vector<ConflictChunk>& chunks) {
  // One string per chunk, in scan order; a side spanning several lines keeps its inner "\n", so
  // "a\nb" and "ab" stay distinct.
  std::vector<std::string> out;
  for (const auto& c : chunks)
    out.push_back(std::to_string(c.id) + "|" + std::to_string(c.line_start) + "-" + std::to_string(c.line_end) +
                  "|" + c.ours_content + "|" + c.theirs_content + "|" + c.base_label + "|" + c.theirs_label);
  return out;
}

// An empty `chunks` list means the scanner must find no region at all.
struct ScanCase {
  const char* what;
  std::string text;
  std::vector<std::string> chunks;
};

// Ids count from 1 in file order. An opening marker followed by another opening marker is dropped,
// so the region starts at the second one. A region still open at the end of the text yields
// nothing.
TEST(ScanConflictMarkers, FollowsTheMarkerRules) {
  const std::vector<ScanCase> cases = {
      {"two regions",
       "x\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> feature\ny\n<<<<<<< HEAD\na\nb\n=======\nc\n>>>>>>> feature\n",
       {"1|2-6|ours|theirs|HEAD|feature", "2|8-13|a\nb|c|HEAD|feature"}},
      {"empty ours side", "<<<<<<< L\n=======\nt\n>>>>>>> R\n", {"1|1-4||t|L|R"}},
      {"no separator", "<<<<<<< L\no1\no2\n>>>>>>> R\n", {"1|1-4|o1\no2||L|R"}},
      {"second opening wins", "<<<<<<< first\nlost\n<<<<<<< second\no\n=======\nt\n>>>>>>> R\n",
       {"1|3-7|o|t|second|R"}},
      {"open at the end", "a\n<<<<<<< L\no\n=======\nt\n", {}},
      {"crlf line ends", "<<<<<<< L\r\no\r\n=======\r\nt\r\n>>>>>>> R\r\n", {"1|1-5|o|t|L|R"}},
      {"closing marker without final line feed", "<<<<<<< L\no\n=======\nt\n>>>>>>> R", {"1|1-5|o|t|L|R"}},
      {"eight marker bytes make a content line", "<<<<<<<< L\no\n======== \nt\n>>>>>>>>R\n", {}},
      {"labels trimmed", "<<<<<<<   L \t\no\n=======\nt\n>>>>>>>\tR  \n", {"1|1-5|o|t|L|R"}},
      {"base section is on neither side", "<<<<<<< L\no\n||||||| base\nb\n=======\nt\n>>>>>>> R\n",
       {"1|1-7|o|t|L|R"}},
      {"second separator is a line of their side", "<<<<<<< L\no\n=======\nt1\n=======\nt2\n>>>>>>> R\n",
       {"1|1-7|o|t1\n=======\nt2|L|R"}},
      {"markers outside a region are text", "=======\n>>>>>>> R\n<<<<<<< L\n=======\n>>>>>>> R\n",
       {"1|3-5|||L|R"}},
      {"six bytes are no marker", "<<<<<<\n=======\n<<<<<<< L\n>>>>>>\n>>>>>>> R\n", {"1|3-5|>>>>>>||L|R"}},
      {"marker must start the line", " <<<<<<< L\n=======\n>>>>>>> R\n", {}},
      {"empty text", "", {}},
      {"blank lines kept in sides", "<<<<<<< L\n\no\n\n=======\n\n>>>>>>> R\n", {"1|1-7|\no\n||L|R"}},
  };
  // No size is passed, so every case here is read at the default marker size of seven bytes.
  for (const auto& c : cases) EXPECT_EQ(describe(scan_conflict_markers(c.text)), c.chunks) << c.what;
}

// Like ScanCase, with the marker size the scanner is given.
struct SizedScanCase {
  const char* what;
  std::size_t marker_size;
  std::string text;
  std::vector<std::string> chunks;
};

// A marker line is a run of exactly the marker size, then white space or the
// end of the line, as git writes and reads them; diff3 bases are on no side.
TEST(ScanConflictMarkers, TakesExactRunsOfTheMarkerSize) {
  // Four seven-byte markers that must be ordinary lines of our side once the size is 32.
  const std::string seven_as_content = "<<<<<<< HEAD\n||||||| base\n=======\n>>>>>>> topic";
  const std::string thirty_two = std::string(32, '<') + " ours\n" + seven_as_content + "\n" + std::string(32, '=') +
                                 "\nt\n" + std::string(32, '>') + " theirs\n";
  const std::vector<SizedScanCase> cases = {
      {"bare markers without labels", 7, "<<<<<<<\no\n=======\nt\n>>>>>>>\n", {"1|1-5|o|t||"}},
      {"run followed by another byte is content", 7,
       "<<<<<<< L\n=======x\n|||||||a\n<<<<<<<x\n=======\n>>>>>>>y\n>>>>>>> R\n",
       {"1|1-7|=======x\n|||||||a\n<<<<<<<x|>>>>>>>y|L|R"}},
      {"markdown underline and deep quote", 7, "<<<<<<< L\nTitle\n=========\n=======\n>>>>>>>> q\n>>>>>>> R\n",
       {"1|1-6|Title\n=========|>>>>>>>> q|L|R"}},
      {"white space after the run", 7, "<<<<<<<\tL\no\n=======\r\r\nt\n>>>>>>>\fR\n", {"1|1-5|o|t|L|R"}},
      {"second base marker is a base line", 7, "<<<<<<< L\no\n||||||| b\nb1\n|||||||\nb2\n=======\nt\n>>>>>>> R\n",
       {"1|1-9|o|t|L|R"}},
      {"base marker after the separator is theirs", 7, "<<<<<<< L\no\n=======\n||||||| b\n>>>>>>> R\n",
       {"1|1-5|o|||||||| b|L|R"}},
      {"region closing inside its base", 7, "<<<<<<< L\no\n||||||| b\nb\n>>>>>>> R\n", {"1|1-5|o||L|R"}},
      {"size 32: seven-byte markers are content", 32, thirty_two, {"1|1-8|" + seven_as_content + "|t|ours|theirs"}},
      {"size 32 ignores seven-byte regions", 32, "<<<<<<< L\no\n=======\nt\n>>>>>>> R\n", {}},
      {"size 3 with a base", 3, "<<<<<<< L\n<<< L\no\n||| b\nb\n===\n====\n>>> R\n", {"1|2-8|o|====|L|R"}},
      {"size 20: longer than the fast skip compares", 20,
       std::string(21, '<') + " x\n" + std::string(20, '<') + " L\no\n" + std::string(20, '=') + "\n" +
           std::string(20, '>') + " R\n",
       {"1|2-5|o||L|R"}},
      {"size 0 means the default", 0, "<<<<<<< L\no\n=======\nt\n>>>>>>> R\n", {"1|1-5|o|t|L|R"}},
  };
  // Each case passes its own size, and size 0 must behave as seven.
  for (const auto& c : cases) EXPECT_EQ(describe(scan_conflict_markers(c.text, c.marker_size)), c.chunks) << c.what;
}

const std::string kTwoRegions =
    "a\n<<<<<<< HEAD\no1\n=======\nt1\n>>>>>>> feature\nb\n<<<<<<< HEAD\no2\n=======\nt2\n>>>>>>> feature\nc\n";

struct RewriteCase {
  const char* what;
  std::string text;
  std::uint64_t id;
  std::string choice;
  std::string expected;
};

// The resolved region becomes just the chosen side's lines, and "both" writes ours then theirs.
// Every untouched region gets ours_N and theirs_N labels, where N is its id before the resolve:
// resolving chunk 1 leaves ours_2, not ours_1. A region read without a separator gains one when
// rewritten. Text after an unclosed or interrupted opening marker is copied as read, stray "\r"
// included.
TEST(RewriteConflict, ReplacesTheChosenRegionAndRelabelsTheRest) {
  const std::string crlf =
      "a\r\n<<<<<<< HEAD\r\no1\r\n=======\r\nt1\r\n>>>>>>> f\r\nb\r\n<<<<<<< HEAD\r\no2\r\n=======\r\nt2\r\n>>>>>>> f\r\n";
  const std::vector<RewriteCase> cases = {
      {"first ours", kTwoRegions, 1, "ours",
       "a\no1\nb\n<<<<<<< ours_2\no2\n=======\nt2\n>>>>>>> theirs_2\nc\n"},
      {"first theirs", kTwoRegions, 1, "theirs",
       "a\nt1\nb\n<<<<<<< ours_2\no2\n=======\nt2\n>>>>>>> theirs_2\nc\n"},
      {"first both", kTwoRegions, 1, "both",
       "a\no1\nt1\nb\n<<<<<<< ours_2\no2\n=======\nt2\n>>>>>>> theirs_2\nc\n"},
      {"second ours", kTwoRegions, 2, "ours",
       "a\n<<<<<<< ours_1\no1\n=======\nt1\n>>>>>>> theirs_1\nb\no2\nc\n"},
      {"second theirs", kTwoRegions, 2, "theirs",
       "a\n<<<<<<< ours_1\no1\n=======\nt1\n>>>>>>> theirs_1\nb\nt2\nc\n"},
      {"second both", kTwoRegions, 2, "both",
       "a\n<<<<<<< ours_1\no1\n=======\nt1\n>>>>>>> theirs_1\nb\no2\nt2\nc\n"},
      {"crlf stays crlf", crlf, 2, "theirs",
       "a\r\n<<<<<<< ours_1\r\no1\r\n=======\r\nt1\r\n>>>>>>> theirs_1\r\nb\r\nt2\r\n"},
      {"no final line break stays so", "x\n<<<<<<< L\no\n=======\nt\n>>>>>>> R", 1, "both", "x\no\nt"},
      {"no final line break, text after", "<<<<<<< L\no\n=======\nt\n>>>>>>> R\nend", 1, "ours", "o\nend"},
      {"region without separator gets one", "<<<<<<< L\no\n>>>>>>> R\n<<<<<<< L\nq\n=======\n>>>>>>> R\n", 2,
       "ours", "<<<<<<< ours_1\no\n=======\n>>>>>>> theirs_1\nq\n"},
      {"resolved to nothing", "<<<<<<< L\n=======\n>>>>>>> R\n", 1, "both", ""},
      {"unclosed region kept as read", "a\n<<<<<<< L\no\n=======\nt\n>>>>>>> R\n<<<<<<< open\r\nx\n=======\n", 1,
       "theirs", "a\nt\n<<<<<<< open\r\nx\n=======\n"},
      {"interrupted region kept as read", "<<<<<<< lost\nkeep\n<<<<<<< L\no\n=======\nt\n>>>>>>> R\nz\n", 1,
       "ours", "<<<<<<< lost\nkeep\no\nz\n"},
      {"lone carriage returns survive", "p\r\r\n<<<<<<< L\no\r\r\n=======\nt\n>>>>>>> R\n", 1, "ours",
       "p\r\r\no\r\r\n"},
  };
  // The file name is only used in error messages.
  for (const auto& c : cases) {
    auto out = rewrite_conflict(c.text, c.id, *parse_choice(c.choice), "f.txt");
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.what;
  }
}

// Regions left alone keep their base section and get markers of the file's
// own size, so git's rules still find them.
TEST(RewriteConflict, UntouchedRegionsKeepBaseAndMarkerSize) {
  // Each case carries the marker size the file was merged with.
  struct Case {
    const char* what;
    std::size_t marker_size;
    std::string text;
    std::uint64_t id;
    std::string choice;
    std::string expected;
  };
  // Two diff3 regions whose base sections must survive in whichever region is not resolved.
  const std::string diff3 =
      "<<<<<<< HEAD\no1\n||||||| 2842d7f\nb1\n=======\nt1\n>>>>>>> topic\n"
      "<<<<<<< HEAD\no2\n||||||| 2842d7f\nb2\n=======\nt2\n>>>>>>> topic\n";
  const std::string m32 = std::string(32, '<');
  const std::string e32 = std::string(32, '=');
  const std::string g32 = std::string(32, '>');
  // The first region holds a seven-byte "=======" as our content; the second holds ">>>>>>> x" as
  // their content. Neither is a marker at size 32.
  const std::string sized = m32 + " HEAD\n=======\n" + e32 + "\nt\n" + g32 + " topic\n" + m32 + " HEAD\no\n" + e32 +
                            "\n>>>>>>> x\n" + g32 + " topic\n";
  // In the CRLF case the base marker line was written with LF only and must come back with LF
  // only, while the other lines keep CRLF.
  const std::vector<Case> cases = {
      {"diff3 second region resolved", 7, diff3, 2, "theirs",
       "<<<<<<< ours_1\no1\n||||||| 2842d7f\nb1\n=======\nt1\n>>>>>>> theirs_1\nt2\n"},
      {"diff3 first region resolved", 7, diff3, 1, "both",
       "o1\nt1\n<<<<<<< ours_2\no2\n||||||| 2842d7f\nb2\n=======\nt2\n>>>>>>> theirs_2\n"},
      {"diff3 base line keeps its own ending", 7,
       "<<<<<<< H\r\no\r\n|||||||\nb\r\n=======\r\nt\r\n>>>>>>> T\r\n<<<<<<< H\r\n=======\r\n>>>>>>> T\r\n", 2, "ours",
       "<<<<<<< ours_1\r\no\r\n|||||||\nb\r\n=======\r\nt\r\n>>>>>>> theirs_1\r\n"},
      {"size 32 markers written at size 32", 32, sized, 2, "ours",
       m32 + " ours_1\n=======\n" + e32 + "\nt\n" + g32 + " theirs_1\no\n"},
      {"size 32 content markers survive the resolve", 32, sized, 1, "ours",
       "=======\n" + m32 + " ours_2\no\n" + e32 + "\n>>>>>>> x\n" + g32 + " theirs_2\n"},
  };
  // The size is passed to both rewrite and rescan; the rewritten markers must be found at that
  // size.
  for (const auto& c : cases) {
    auto out = rewrite_conflict(c.text, c.id, *parse_choice(c.choice), "f.txt", c.marker_size);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.what;
    // Of two regions one was resolved, so exactly one must remain. This fails if the untouched
    // region were written with seven-byte markers in a size-32 file.
    EXPECT_EQ(scan_conflict_markers(*out, c.marker_size).size(), 1u) << c.what;
  }
}

TEST(RewriteConflict, RescanNumbersFollowTheResolve) {
  auto out = rewrite_conflict(kTwoRegions, 1, Choice::Theirs, "f.txt");
  ASSERT_TRUE(out);
  EXPECT_EQ(describe(scan_conflict_markers(*out)), (std::vector<std::string>{"1|4-8|o2|t2|ours_2|theirs_2"}));
}

// Only the three lowercase names are accepted: no case folding, no trimming, and a trailing NUL
// byte counts as a different name.
TEST(ParseChoice, TakesExactlyTheThreeNames) {
  const std::vector<std::pair<std::string, std::optional<Choice>>> cases = {
      {"ours", Choice::Ours}, {"theirs", Choice::Theirs}, {"both", Choice::Both},
      {"Ours", std::nullopt}, {"", std::nullopt},       {"both ", std::nullopt},
      {" ours", std::nullopt}, {"mine", std::nullopt},  {std::string("ours\0", 5), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_choice(text), expected) << '"' << text << '"';
    if (expected) {
      // choice_name must give back exactly the accepted spelling.
      EXPECT_EQ(choice_name(*expected), text);
    }
  }
}

// Ids are 1-based, so 0 is never found, and an id past the last closed region is not found either.
// A file whose only region is unclosed has no chunk 1.
TEST(RewriteConflict, RefusesWithoutGuessing) {
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t id;
    std::string choice;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing chunk", kTwoRegions, 3, "ours", "Conflict chunk 3 not found in f.txt"},
      {"chunk zero", kTwoRegions, 0, "ours", "Conflict chunk 0 not found in f.txt"},
      {"no regions", "plain\n", 1, "ours", "Conflict chunk 1 not found in f.txt"},
      {"unclosed only", "<<<<<<< L\no\n=======\nt\n", 1, "ours", "Conflict chunk 1 not found in f.txt"},
      // Dropping the inner opening marker would let the outer region close on
      // the stray marker below and invent a chunk.
      {"would join an unclosed region", "<<<<<<< outer\n<<<<<<< L\no\n=======\nt\n>>>>>>> R\n>>>>>>> stray\n", 1,
       "ours",
       "Conflict chunk 1 in f.txt follows an unclosed conflict marker and cannot be resolved on its own"},
  };
  // `c.choice` always parses here, so dereferencing parse_choice cannot hit an empty optional.
  for (const auto& c : cases) {
    auto out = rewrite_conflict(c.text, c.id, *parse_choice(c.choice), "f.txt");
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().message, c.message) << c.what;
  }
}

// A file's bytes, kind and mode together, to show a refusal left it untouched.
struct Snapshot {
  // Read in binary, so CR bytes are compared too.
  std::string bytes;
  fs::file_type type = fs::file_type::none;
  unsigned mode = 0;  // permission bits
  // Names of every entry beside the file, so a leftover temporary file shows as a difference.
  std::set<std::string> folder;
  bool operator==(const Snapshot&) const = default;
};

// A missing file leaves bytes empty and, through the error code, type none and mode 0.
Snapshot snapshot(const fs::path& file) {
  Snapshot s;
  std::ifstream in(file, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  std::error_code ec;
  // symlink_status reports a link as a link rather than as its target, so a resolve that replaced
  // the link with a regular file would be caught.
  const fs::file_status status = fs::symlink_status(file, ec);
  if (!ec) {
    s.type = status.type();
    s.mode = static_cast<unsigned>(status.permissions());
  }
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    s.folder.insert(testing::path_text(e.path().filename()));
  return s;
}

TEST(ResolveConflict, RealMergeResolvedChunkByChunk) {
  TempRepo repo;
  std::string base, ours, theirs;
  for (int i = 1; i <= 20; ++i) {
    base += std::to_string(i) + "\n";
    ours += (i == 3 || i == 15 ? "ours " : "") + std::to_string(i) + "\n";
    theirs += (i == 3 || i == 15 ? "theirs " : "") + std::to_string(i) + "\n";
  }
  repo.make_conflict("file.txt", base, ours, theirs);
  const RepoEngine engine{repo.path()};
  ASSERT_EQ(scan_conflict_markers(repo.read("file.txt")).size(), 2u);

  // After chunk 1 is resolved the remaining region is renumbered 1, which is why both resolve
  // calls use id 1.
  ASSERT_TRUE(resolve_conflict(engine, "file.txt", 1, Choice::Theirs));
  auto status = get_status(engine);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->conflicts.size(), 1u);
  EXPECT_EQ(status->conflicts[0].chunks.size(), 1u);
  // The relabelled leftover carries the id it had before the first resolve.
  EXPECT_EQ(status->conflicts[0].chunks[0].base_label, "ours_2");

  ASSERT_TRUE(resolve_conflict(engine, "file.txt", 1, Choice::Ours));
  std::string want = base;
  want.replace(want.find("3\n"), 2, "theirs 3\n");
  want.replace(want.find("15\n"), 3, "ours 15\n");
  EXPECT_EQ(repo.read("file.txt"), want);

  // Staging the resolved file must clear both the conflict and any unstaged change.
  ASSERT_TRUE(stage_path(engine, "file.txt", ChildStdout::ToStderr));
  status = get_status(engine);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->conflicts.empty());
  EXPECT_TRUE(status->unstaged.empty());
}

// The file has CRLF line ends; the expected result shows them kept on every written line.
TEST(ResolveConflict, KeepsLineEndsFinalBreakAndPermissions) {
  TempDir dir;
  const fs::path file = dir.path() / "w.txt";
  std::ofstream(file, std::ios::binary) << "a\r\n<<<<<<< L\r\no\r\n=======\r\nt\r\n>>>>>>> R\r\n";
#ifndef _WIN32  // Windows files have no permission bits to keep
  fs::permissions(file, static_cast<fs::perms>(0751));
#endif
  ASSERT_TRUE(resolve_conflict(RepoEngine{dir.path()}, "w.txt", 1, Choice::Both));
  const Snapshot after = snapshot(file);
  EXPECT_EQ(after.bytes, "a\r\no\r\nt\r\n");
#ifndef _WIN32
  // Only the permission bits are compared; higher bits of the mode are masked off.
  EXPECT_EQ(after.mode & 07777, 0751u);
#endif
  EXPECT_EQ(after.folder, (std::set<std::string>{"w.txt"}));  // no temporary file left
}

// A relative link to a file inside the directory is accepted. The target's bytes change while the
// link itself stays a link.
TEST(ResolveConflict, LinkInsideTheRepositoryStaysALink) {
  VELTRIN_POSIX_ONLY("symbolic links need privileges on Windows that tests do not have");
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  std::ofstream(dir.path() / "real/f.txt") << "<<<<<<< L\no\n=======\nt\n>>>>>>> R\n";
  fs::create_symlink("real/f.txt", dir.path() / "link.txt");
  ASSERT_TRUE(resolve_conflict(RepoEngine{dir.path()}, "link.txt", 1, Choice::Theirs));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(snapshot(dir.path() / "real/f.txt").bytes, "t\n");
}

// Refused inputs: an absolute path; paths using ".." even when they would land inside the
// directory ("sub/../f.txt"); an empty path; and links leading outside. Content that is not UTF-8
// is refused as well. A missing file and a directory report the system's error text.
TEST(ResolveConflict, RefusalsLeaveEveryFileUntouched) {
  TempDir outside;
  TempDir dir;
  const std::string conflicted = "<<<<<<< L\no\n=======\nt\n>>>>>>> R\n";
  std::ofstream(outside.path() / "victim.txt") << conflicted;
  std::ofstream(dir.path() / "f.txt") << conflicted;
  std::ofstream(dir.path() / "latin1.txt") << "<<<<<<< L\ncaf\xE9\n=======\nt\n>>>>>>> R\n";
#ifndef _WIN32  // symbolic links need privileges on Windows; those cases are left out there
  fs::create_symlink(outside.path() / "victim.txt", dir.path() / "out.txt");
  fs::create_symlink(outside.path(), dir.path() / "outdir");
#endif
  fs::create_directories(dir.path() / "sub");

  const std::string path_error = "Invalid file path: must be relative and inside the repository";
  struct Case {
    std::string file;
    std::uint64_t id;
    std::string choice;
    std::string message;
  };
  std::vector<Case> cases = {
      {testing::path_text(dir.path() / "f.txt"), 1, "ours", path_error},
      {"../" + outside.path().filename().string() + "/victim.txt", 1, "ours", path_error},
      {"sub/../../x.txt", 1, "ours", path_error},
      {"sub/../f.txt", 1, "ours", path_error},
      {"", 1, "ours", path_error},
      {"f.txt", 2, "ours", "Conflict chunk 2 not found in f.txt"},
      {"latin1.txt", 1, "ours", "latin1.txt: stream did not contain valid UTF-8"},
      {"missing.txt", 1, "ours", "No such file or directory"},
      {"sub", 1, "ours", "Is a directory"},
  };
#ifndef _WIN32
  // Both links point outside the directory, at a file and at a folder.
  cases.insert(cases.end(), {{"out.txt", 1, "ours", path_error}, {"outdir/victim.txt", 1, "ours", path_error}});
#endif
  const Snapshot victim = snapshot(outside.path() / "victim.txt");
  const Snapshot inside = snapshot(dir.path() / "f.txt");
  const Snapshot latin1 = snapshot(dir.path() / "latin1.txt");
  for (const auto& c : cases) {
    // Every choice is valid, so each refusal comes from the path, the chunk or the file itself.
    auto outcome = resolve_conflict(RepoEngine{dir.path()}, c.file, c.id, *parse_choice(c.choice));
    ASSERT_FALSE(outcome) << c.file;
    EXPECT_EQ(outcome.error().message, c.message) << c.file;
  }
  // Snapshots taken before any call must match after all of them, including the folder listings.
  EXPECT_EQ(snapshot(outside.path() / "victim.txt"), victim);
  EXPECT_EQ(snapshot(dir.path() / "f.txt"), inside);
  EXPECT_EQ(snapshot(dir.path() / "latin1.txt"), latin1);
}

TEST(ResolveConflict, FailedWriteKeepsTheOriginal) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit (RLIMIT_FSIZE) is POSIX-only";
#else
  // A file-size limit makes the write fail even for root.
  TempDir dir;
  const fs::path file = dir.path() / "f.txt";
  // The resolved file is about 201 bytes, far over the 16-byte limit set below, so the write must
  // fail partway.
  std::ofstream(file) << "<<<<<<< L\n" << std::string(200, 'o') << "\n=======\nt\n>>>>>>> R\n";
  const Snapshot before = snapshot(file);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The limit and handler are restored before any ASSERT, so a failing assertion cannot leave the
  // limit in place for later tests.
  auto outcome = resolve_conflict(RepoEngine{dir.path()}, "f.txt", 1, Choice::Ours);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(outcome);
  // "File too large" is the system's text for EFBIG.
  EXPECT_EQ(outcome.error().message, "File too large");
  // Equal snapshots mean the original bytes and mode are kept and no partial or temporary file is
  // left in the folder.
  EXPECT_EQ(snapshot(file), before);
#endif
}

}  // namespace
}  // namespace veltrin::engine
