// Inputs found by fuzzing the resolver's rewrite (tests/fuzz/conflicts_fuzz.cpp)
// that broke one of its promises. Each case names the file text, the chunk
// and choice, and the lines the result must hold.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/conflicts.hpp"
#include "engine/text.hpp"

namespace veltrin::engine {
namespace {

struct RegressionCase {
  const char* name;
  std::string text;
  std::uint64_t chunk_id;
  const char* choice;
  std::vector<std::string> lines;  // the result, split into lines
};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) out.emplace_back(line);
  return out;
}

// A file without a final line break whose last region resolves to nothing
// (or ends in an empty line) must still keep the blank lines before the
// region: dropping the break after the last kept line would merge a blank
// line away.
TEST(RewriteConflictRegression, BlankLineBeforeLastRegionSurvives) {
  const std::vector<RegressionCase> cases = {
      {"empty side after a blank line", "a\n\n<<<<<<< HEAD\nx\n=======\n>>>>>>> feature", 1, "theirs",
       {"a", ""}},
      {"only blank lines before the region", "\n\n<<<<<<< <\n\n&<<<<<<\nz\n\n>>>>>>> ><<<<", 1, "theirs",
       {"", ""}},
      {"chosen side ends in a blank line", "top\n<<<<<<< HEAD\n;\n\n=======\n>>>>>>> f", 1, "both",
       {"top", ";", ""}},
      {"CR LF file", "a\r\n\r\n<<<<<<< HEAD\r\nx\r\n=======\r\n>>>>>>> f", 1, "theirs", {"a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = rewrite_conflict(c.text, c.chunk_id, *parse_choice(c.choice), "f.txt");
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(lines_of(*out), c.lines);
    EXPECT_TRUE(scan_conflict_markers(*out).empty());
  }
}

// The other side of the same rule: where the last kept line is not blank,
// the missing final break stays missing.
TEST(RewriteConflictRegression, NoFinalBreakStaysMissingWhenLastLineHasText) {
  auto out = rewrite_conflict("a\n\n<<<<<<< HEAD\nx\n=======\n>>>>>>> feature", 1, Choice::Ours, "f.txt");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, "a\n\nx");
}

// Merges written by git with real-world content: a diff3 base section,
// Markdown underlines, deep quotes and long runs of marker characters are
// all lines of the file, and none of them may be lost or taken as a marker.
TEST(RewriteConflictRegression, GitMarkerRulesKeepEveryLine) {
  const std::string diff3 =
      "top\n<<<<<<< HEAD\nours\n||||||| 2842d7f\nbase\n=======\ntheirs\n>>>>>>> topic\nend\n";
  const std::string underline =
      "<<<<<<< HEAD\nOurs\n=========\nour body\n=======\nTheirs\n=========\ntheir body\n>>>>>>> topic\n";
  const std::string deep =
      "<<<<<<< HEAD\n>>>>>>>> deep quote\n<<<<<<<<<< heredoc\n=======\nt\n>>>>>>> topic\n";
  const std::string second_separator = "<<<<<<< HEAD\no\n=======\nt1\n=======\nt2\n>>>>>>> topic\n";
  const std::vector<RegressionCase> cases = {
      {"diff3 ours", diff3, 1, "ours", {"top", "ours", "end"}},
      {"diff3 theirs", diff3, 1, "theirs", {"top", "theirs", "end"}},
      {"diff3 both", diff3, 1, "both", {"top", "ours", "theirs", "end"}},
      {"underline ours", underline, 1, "ours", {"Ours", "=========", "our body"}},
      {"underline theirs", underline, 1, "theirs", {"Theirs", "=========", "their body"}},
      {"deep quote and heredoc", deep, 1, "ours", {">>>>>>>> deep quote", "<<<<<<<<<< heredoc"}},
      {"second separator is their line", second_separator, 1, "theirs", {"t1", "=======", "t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = rewrite_conflict(c.text, c.chunk_id, *parse_choice(c.choice), "f.txt");
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(lines_of(*out), c.lines);
  }
}

}  // namespace
}  // namespace veltrin::engine
