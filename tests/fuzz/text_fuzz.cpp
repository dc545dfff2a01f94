// Lossy UTF-8 decoding against an independent reference built from the
// table of well-formed byte sequences, plus the helpers that run on decoded
// text (trim, line and white-space splitting).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/text.hpp"
#include "fuzz_support.hpp"

namespace {

using veltrin::engine::decode_lossy;
using veltrin::engine::is_valid_utf8;

struct Range {
  unsigned char lo, hi;
};
struct Row {
  std::size_t length;
  Range bytes[4];
};

// The well-formed UTF-8 byte sequences, one row per shape.
constexpr Row kWellFormed[] = {
    {1, {{0x00, 0x7F}}},
    {2, {{0xC2, 0xDF}, {0x80, 0xBF}}},
    {3, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}},
    {3, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

// How many bytes from `i` match the start of `row`.
std::size_t matching_prefix(std::string_view s, std::size_t i, const Row& row) {
  std::size_t m = 0;
  while (m < row.length && i + m < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + m]);
    if (c < row.bytes[m].lo || c > row.bytes[m].hi) break;
    ++m;
  }
  return m;
}

// Maximal-subpart replacement: a complete sequence is copied; otherwise the
// longest prefix of any well-formed sequence (at least one byte) becomes one
// U+FFFD.
std::string reference_decode(std::string_view s, bool& valid) {
  std::string out;
  valid = true;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t longest = 0;
    bool complete = false;
    for (const Row& row : kWellFormed) {
      const std::size_t m = matching_prefix(s, i, row);
      if (m == row.length) complete = true;
      if (m > longest) longest = m;
    }
    if (complete) {
      out.append(s.substr(i, longest));
      i += longest;
    } else {
      valid = false;
      out.append("\xEF\xBF\xBD");
      i += longest == 0 ? 1 : longest;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = veltrin::fuzz::as_text(data, size);
  bool valid = false;
  const std::string expected = reference_decode(bytes, valid);
  const std::string decoded = decode_lossy(bytes);

  FUZZ_CHECK(is_valid_utf8(bytes) == valid, "is_valid_utf8 disagrees with the well-formed table");
  FUZZ_CHECK(decoded == expected, "decode_lossy differs from maximal-subpart replacement");
  FUZZ_CHECK(is_valid_utf8(decoded), "decode_lossy produced invalid UTF-8");
  FUZZ_CHECK(decode_lossy(decoded) == decoded, "decode_lossy is not idempotent");
  if (valid) FUZZ_CHECK(decoded == bytes, "valid input was changed");

  // The helpers that work on decoded text.
  const std::string_view trimmed = veltrin::engine::trim(decoded);
  FUZZ_CHECK(trimmed.data() >= decoded.data() &&
                 trimmed.data() + trimmed.size() <= decoded.data() + decoded.size(),
             "trim returned text outside its input");
  FUZZ_CHECK(is_valid_utf8(trimmed), "trim cut a character in half");
  FUZZ_CHECK(veltrin::engine::trim(trimmed) == trimmed, "trim is not idempotent");
  FUZZ_CHECK(veltrin::engine::is_blank(decoded) == trimmed.empty(), "is_blank disagrees with trim");
  for (std::string_view token : veltrin::engine::split_whitespace(decoded)) {
    FUZZ_CHECK(!token.empty(), "split_whitespace made an empty token");
    FUZZ_CHECK(veltrin::engine::trim(token) == token, "token has white space at an end");
    FUZZ_CHECK(is_valid_utf8(token), "token cut a character in half");
  }

  // Lines: rejoined with their breaks they give the text back (CR LF ends
  // counted by what split_lines dropped).
  const auto lines = veltrin::engine::split_lines(bytes);
  std::size_t covered = 0, count = 0;
  veltrin::engine::for_each_line(bytes, [&](std::string_view line) {
    FUZZ_CHECK(count < lines.size() && lines[count] == line, "for_each_line and split_lines differ");
    FUZZ_CHECK(line.find('\n') == std::string_view::npos, "a line holds a line feed");
    FUZZ_CHECK(line.data() == bytes.data() + covered, "lines are not consecutive");
    covered += line.size();
    if (covered < bytes.size() && bytes[covered] == '\r' && covered + 1 < bytes.size() &&
        bytes[covered + 1] == '\n')
      ++covered;
    if (covered < bytes.size()) {
      FUZZ_CHECK(bytes[covered] == '\n', "a line ended before its line feed");
      ++covered;
    }
    ++count;
  });
  FUZZ_CHECK(count == lines.size(), "for_each_line and split_lines count differently");
  FUZZ_CHECK(covered == bytes.size(), "lines do not cover the text");
  return 0;
}
