#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/line_scan.hpp"

namespace veltrin::platform {
namespace {

// Texts made mostly of line feeds and the prefix's own bytes, so that near
// misses (a prefix cut by the end, a prefix not after a line feed) are common.
std::string random_text(std::mt19937& gen, std::size_t size) {
  static constexpr char kAlphabet[] = "\n\n<<<<<<< x=\r";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string text(size, ' ');
  for (char& c : text) c = kAlphabet[pick(gen)];
  return text;
}

TEST(LineScan, VectorCountMatchesScalarOnRandomTexts) {
  std::mt19937 gen(20240611);
  std::uniform_int_distribution<std::size_t> sizes(0, 5000);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(gen, sizes(gen));
    // Every start offset within a vector width, so unaligned heads are covered.
    for (std::size_t skip = 0; skip < std::min<std::size_t>(33, text.size() + 1); ++skip) {
      const char* begin = text.data() + skip;
      const char* end = text.data() + text.size();
      ASSERT_EQ(count_line_feeds(begin, end), count_line_feeds_scalar(begin, end)) << "round " << round;
    }
  }
}

TEST(LineScan, VectorSearchMatchesScalarOnRandomTexts) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<std::size_t> sizes(0, 9000);
  const std::string prefixes[] = {"<", "<<<<<<<", "<<<<<<< ", "=======", "x=\r<<<<<<<<<<<<"};
  for (int round = 0; round < 400; ++round) {
    const std::string text = random_text(gen, sizes(gen));
    for (const std::string& prefix : prefixes) {
      const char* end = text.data() + text.size();
      // Walk every hit, as the conflict scanner does, comparing each step.
      const char* from = text.data();
      const char* scalar_from = text.data();
      while (true) {
        std::uint64_t lines = 0, scalar_lines = 0;
        const char* hit = find_line_start(from, end, prefix, lines);
        const char* scalar_hit = find_line_start_scalar(scalar_from, end, prefix, scalar_lines);
        ASSERT_EQ(hit, scalar_hit) << "round " << round << " prefix " << prefix;
        if (hit == nullptr) break;
        ASSERT_EQ(lines, scalar_lines) << "round " << round << " prefix " << prefix;
        from = scalar_from = hit;
      }
    }
  }
}

TEST(LineScan, FixedCases) {
  struct Case {
    std::string text;
    std::string prefix;
    long hit;  // offset of the returned line start, -1 for none
    std::uint64_t lines;
  };
  const std::string long_run(100, 'a');
  for (const Case& c : std::initializer_list<Case>{
           {"a\n<<<<<<< x\n", "<<<<<<<", 2, 1},
           {"<<<<<<< at the start\n", "<<<<<<<", -1, 0},  // only lines after a line feed
           {"a\n<<<<<<", "<<<<<<<", -1, 0},               // cut by the end
           {long_run + "\n" + long_run + "\n=======\n", "=======", 202, 2},
           {"\n\n\n", "x", -1, 0},
       }) {
    for (auto* find : {&find_line_start, &find_line_start_scalar}) {
      std::uint64_t lines = 0;
      const char* hit = (*find)(c.text.data(), c.text.data() + c.text.size(), c.prefix, lines);
      EXPECT_EQ(hit ? hit - c.text.data() : -1, c.hit) << c.text;
      if (hit) {
        EXPECT_EQ(lines, c.lines) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace veltrin::platform
