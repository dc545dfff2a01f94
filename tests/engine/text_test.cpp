#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text.hpp"

namespace veltrin::engine {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct DecodeCase {
  std::string input;
  std::string expected;
};

TEST(DecodeLossy, ReplacesEachMaximalSubpartOnce) {
  const std::vector<DecodeCase> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x80" "b", "a" + kFFFD + "b"},                      // lone continuation byte
      {"\xC3", kFFFD},                                        // truncated at end
      {"\xE2\x82" "x", kFFFD + "x"},                          // truncated 3-byte sequence: one U+FFFD
      {"\xF0\x9F\x98" "!", kFFFD + "!"},                      // truncated 4-byte sequence: one U+FFFD
      {"\xC0\xAF", kFFFD + kFFFD},                            // overlong lead is never valid
      {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},                // overlong 3-byte form
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},                // UTF-16 surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},    // above U+10FFFF
      {"\xF5\x80", kFFFD + kFFFD},
      {"\xFF\xFE", kFFFD + kFFFD},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_TRUE(is_valid_utf8(decode_lossy(c.input)));
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  x  ", "x"},
      {"\t\r\n x \r\n", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},            // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xE2\x80\xA8x\xE2\x80\xAF", "x"},        // LINE SEPARATOR, NARROW NO-BREAK SPACE
      {"\xC2\x85x\x0B\x0C", "x"},                // NEL, VT, FF
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},        // ZERO WIDTH SPACE is not White_Space
      {"\xC3\xA9 ", "\xC3\xA9"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\x80 ", "\x80"},                         // invalid bytes are never space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(std::string(trim(in)), out) << in;
}

TEST(UnicodeSpace, HasExactlyTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_unicode_space(cp);
  EXPECT_EQ(count, 25);
}

TEST(SplitLines, FollowsTheLineRule) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\r\nb"), (V{"a\r", "b"}));   // only one CR is dropped
  EXPECT_EQ(split_lines("a\rb"), V{"a\rb"});             // a bare CR ends nothing
  EXPECT_EQ(split_lines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(split_lines("x\r"), V{"x\r"});               // CR at the end without LF stays
}

TEST(SplitWhitespace, SplitsAtRunsOfUnicodeSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_whitespace("  GET\t /x \xC2\xA0HTTP/1.1 "), (V{"GET", "/x", "HTTP/1.1"}));
  EXPECT_EQ(split_whitespace(""), V{});
  EXPECT_EQ(split_whitespace(" \t "), V{});
  EXPECT_EQ(split_whitespace("\xC3\xA9t\xC3\xA9 x"), (V{"\xC3\xA9t\xC3\xA9", "x"}));
}

}  // namespace
}  // namespace veltrin::engine
