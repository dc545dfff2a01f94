// The scanner and the resolver against git itself: real `git merge` conflicts
// in every conflict style, resolved chunk by chunk, compared byte for byte
// with `git merge-file` run on the three index stages of the same file.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/conflicts.hpp"
#include "engine/git_runner.hpp"
#include "engine/text.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// One file of a merge: its three versions as lines, and how it is written.
struct MergeFile {
  std::string name;  // "m32-..." and "m12-..." get that conflict-marker-size
  std::vector<std::string> base, ours, theirs;
  bool crlf = false;
  bool final_break = true;
};

std::size_t marker_size_of(const std::string& name) {
  if (name.rfind("m32-", 0) == 0) return 32;
  if (name.rfind("m12-", 0) == 0) return 12;
  return kDefaultMarkerSize;
}

std::string join(const std::vector<std::string>& lines, bool crlf, bool final_break) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || final_break) out += crlf ? "\r\n" : "\n";
  }
  return out;
}

const char* style_flag(const std::string& style) {
  return style == "diff3" ? "--diff3" : style == "zdiff3" ? "--zdiff3" : "--no-diff3";
}

// `git merge-file -p` on the stages with the given extra options; the exit
// code (conflict count without a favour option) goes to `code`.
std::string merge_file(const fs::path& stages, const std::string& style, std::size_t size,
                       const std::string& base_label, const std::string& favour, int* code = nullptr) {
  std::vector<std::string> args = {"merge-file", "-p", style_flag(style), "--marker-size=" + std::to_string(size),
                                   "-L", "HEAD", "-L", base_label, "-L", "topic"};
  if (!favour.empty()) args.push_back(favour);
  for (const char* f : {"ours", "base", "theirs"}) args.push_back((stages / f).string());
  auto run = run_git_captured(stages, args);
  EXPECT_TRUE(run) << "git merge-file could not start";
  if (!run) return {};
  if (code) *code = run->exit_code;
  else EXPECT_EQ(run->exit_code, 0) << run->err;
  return run->out;
}

// Every chunk resolved with `choice`: the last chunk first, or the first
// chunk again and again after a new scan; both must end in the same file.
std::string resolve_all(std::string text, Choice choice, std::size_t size, bool last_first) {
  for (std::size_t left = scan_conflict_markers(text, size).size(); left > 0; --left) {
    auto out = rewrite_conflict(text, last_first ? left : 1, choice, "f", size);
    EXPECT_TRUE(out) << out.error().message;
    if (!out) return text;
    text = *out;
    EXPECT_EQ(scan_conflict_markers(text, size).size(), left - 1);
  }
  return text;
}

// Commits the files' bases, their sides on two branches, merges with
// `style`, and checks every conflicted file against git. Returns the number
// of chunks seen, so that a caller can tell the run exercised something.
std::size_t check_against_git(const std::vector<MergeFile>& files, const std::string& style) {
  TempRepo repo;
  repo.write(".gitattributes", "m32-* conflict-marker-size=32\nm12-* conflict-marker-size=12\n");
  const auto put = [&](auto side) {
    for (const auto& f : files) repo.write(f.name, join(f.*side, f.crlf, f.final_break));
  };
  put(&MergeFile::base);
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "topic"});
  put(&MergeFile::theirs);
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  put(&MergeFile::ours);
  repo.commit_all("ours");
  // The recursive strategy diffs as merge-file does. ort, the default, can
  // place regions elsewhere (git 2.39, even with -X diff-algorithm=myers),
  // and then merge-file on the stages would be no oracle for the file.
  repo.git_status_code(
      {"-c", "merge.conflictStyle=" + style, "merge", "-q", "--no-edit", "-s", "recursive", "topic"});
  const std::string base_label = std::string(trim(repo.git({"rev-parse", "--short", "topic~1"})));

  const std::string unmerged = repo.git({"diff", "--name-only", "--diff-filter=U"});
  TempDir stages;
  std::size_t chunks_seen = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(style + " " + f.name);
    const std::size_t size = marker_size_of(f.name);
    const std::string merged = repo.read(f.name);
    const auto chunks = scan_conflict_markers(merged, size);
    if (unmerged.find(f.name + "\n") == std::string::npos) {
      EXPECT_TRUE(chunks.empty()) << merged;
      continue;
    }
    const char* names[] = {"base", "ours", "theirs"};
    for (int stage = 1; stage <= 3; ++stage)
      std::ofstream(stages.path() / names[stage - 1], std::ios::binary)
          << repo.git({"show", ":" + std::to_string(stage) + ":" + f.name});

    int conflicts = -1;
    const std::string marked = merge_file(stages.path(), style, size, base_label, "", &conflicts);
    EXPECT_EQ(marked, merged) << "merge-file marks the stages as the merge did";
    EXPECT_EQ(chunks.size(), static_cast<std::size_t>(conflicts)) << merged;
    chunks_seen += chunks.size();

    // --union writes our side, then their side, of each region.
    const auto git_favours = [&](const char* favour) {
      return merge_file(stages.path(), style, size, base_label, favour);
    };
    const bool last_first = chunks_seen % 2 == 0;
    EXPECT_EQ(resolve_all(merged, Choice::Ours, size, last_first), git_favours("--ours"));
    EXPECT_EQ(resolve_all(merged, Choice::Theirs, size, !last_first), git_favours("--theirs"));
    EXPECT_EQ(resolve_all(merged, Choice::Both, size, last_first), git_favours("--union"));

    // The same through the file on disk, with the size passed along.
    const auto resolved = resolve_conflict(RepoEngine{repo.path()}, f.name, chunks.size(), Choice::Theirs, size);
    EXPECT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(scan_conflict_markers(repo.read(f.name), size).size(), chunks.size() - 1);
  }
  return chunks_seen;
}

const std::vector<std::string> kStyles = {"merge", "diff3", "zdiff3"};

// git's own marker rule, restated: a run of exactly `size` marker bytes,
// then white space or the end of the line.
bool is_marker_line(const std::string& line, std::size_t size) {
  if (line.size() < size || std::string("<|=>").find(line[0]) == std::string::npos) return false;
  if (line.find_first_not_of(line[0]) < size) return false;
  return line.size() == size || std::isspace(static_cast<unsigned char>(line[size]));
}

// Lines that look like markers without being ones at the file's size.
const std::vector<std::string> kAwkward = {
    "=========",          "==========", ">>>>>>>> deep quote", "<<<<<<<<<< heredoc", "||||||||",
    "=======x",           "<<<<<<<x",   ">>>>>>>:",            "|||||||a",           "",
    "<<<<<<< HEAD",       "=======",    "||||||| base",        ">>>>>>> topic",      "============",
    "<<<<<<<<<<<< twelve"};

// A random three-way edit: both sides change, delete and insert lines of a
// shared base, often at the same places.
MergeFile random_file(std::mt19937& rng, int index) {
  const char* prefixes[] = {"m7-", "m32-", "m12-", "m7-"};
  MergeFile f;
  f.name = std::string(prefixes[index % 4]) + std::to_string(index) + ".txt";
  const std::size_t size = marker_size_of(f.name);
  const auto pick = [&](int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); };
  const auto word = [&](const std::string& tag) {
    if (pick(3) == 0) {
      const std::string& w = kAwkward[static_cast<std::size_t>(pick(static_cast<int>(kAwkward.size())))];
      if (!is_marker_line(w, size)) return w;
    }
    return tag + " " + std::to_string(pick(1000));
  };
  const int length = 6 + pick(14);
  for (int i = 0; i < length; ++i) f.base.push_back(word("base"));
  for (auto [side, tag] : {std::pair{&f.ours, "ours"}, std::pair{&f.theirs, "theirs"}}) {
    for (const auto& line : f.base) {
      const int roll = pick(10);
      if (roll == 0) continue;                           // deleted
      side->push_back(roll < 3 ? word(tag) : line);      // changed or kept
      if (roll == 9) side->push_back(word(tag));         // inserted
    }
  }
  f.crlf = pick(3) == 0;
  f.final_break = pick(3) != 0;
  // Inside a region git adds a line break to a side's last line that lacks
  // one, so where the file has none, an unchanged last line keeps the end of
  // the file out of every region.
  if (!f.final_break || pick(2) == 0)
    for (auto* v : {&f.base, &f.ours, &f.theirs}) v->push_back("the end");
  return f;
}

TEST(ConflictOracle, RandomMergesResolveLikeGitMergeFile) {
#ifdef _WIN32
  // Under wine every git run starts a Windows relay process and a shell
  // (about 0.3 s): the oracle's thousand runs outlast the test time limit.
  GTEST_SKIP() << "about a thousand git runs through the wine relay take longer than the test time limit";
#endif
  for (const auto& style : kStyles) {
    std::size_t chunks = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed * 7919u + static_cast<unsigned>(style.size()));
      std::vector<MergeFile> files;
      for (int i = 0; i < 12; ++i) files.push_back(random_file(rng, i));
      chunks += check_against_git(files, style);
    }
    EXPECT_GT(chunks, 20u) << style << ": too few conflicts to say anything";
  }
}

TEST(ConflictOracle, HandPickedMergesResolveLikeGitMergeFile) {
  const std::vector<MergeFile> files = {
      {"m7-underline.md",
       {"Title", "=====", "", "body"},
       {"Our title", "=========", "", "our body"},
       {"Their title", "==========", "", "their body"}},
      {"m7-quotes.txt",
       {"a", "b", "c"},
       {"a", ">>>>>>>> deep quote", "<<<<<<<<<< heredoc", "c"},
       {"a", "|||||||| bars", "=======x", "c"}},
      {"m32-script.sh",
       {"x", "y", "z"},
       {"x", "<<<<<<< HEAD", "=======", "z"},
       {"x", "||||||| base", ">>>>>>> topic", "z"}},
      {"m12-crlf.txt",
       {"1", "2", "3", "4", "the end"},
       {"1", "two", "3", "four", "the end"},
       {"1", "TWO", "3", "FOUR", "the end"},
       true,
       false},
      {"m7-tail.txt", {"k", "end"}, {"k", "our end"}, {"k", "their end"}, true, true},
      {"m7-same-edges.txt",
       {"p", "q", "r"},
       {"p", "same", "ours", "same", "r"},
       {"p", "same", "theirs", "same", "r"}},
  };
  for (const auto& style : kStyles) EXPECT_GE(check_against_git(files, style), files.size()) << style;
}

}  // namespace
}  // namespace veltrin::engine
