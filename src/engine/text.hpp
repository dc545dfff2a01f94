#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::engine {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD
// (the same result as the WHATWG / Unicode "maximal subpart" practice).
std::string decode_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// True for the 25 code points of the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Trims Unicode White_Space at both ends. The input should be valid UTF-8;
// invalid bytes are never treated as white space.
std::string_view trim(std::string_view text);

// True when the text is empty or only Unicode White_Space.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Splits at Unicode White_Space runs; leading and trailing space make no token.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Splits into lines: a line ends at LF, one CR directly before the LF is
// dropped, a last line without LF counts, nothing after a final LF counts.
std::vector<std::string_view> split_lines(std::string_view text);

// Calls fn(line) for each line by the same rule, without building a vector.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::size_t stop = end;
    if (lf != std::string_view::npos && stop > pos && text[stop - 1] == '\r') --stop;
    fn(text.substr(pos, stop - pos));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

}  // namespace veltrin::engine
