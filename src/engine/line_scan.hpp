#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace veltrin::engine {

// Number of line feeds in [begin, end), counted a vector register at a time.
std::uint64_t count_line_feeds(const char* begin, const char* end);

// Walks a text line by line with memchr, by the usual rule (a line ends at LF,
// one CR before it is dropped, a last line without LF counts), and can jump to
// the next line with a given prefix without visiting the lines in between.
// Lines are views into the text: nothing is allocated.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  // The next line; false at the end of the text.
  bool next(std::string_view& line) {
    if (p_ >= end_) return false;
    const char* lf = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
    const char* stop = lf ? lf : end_;
    const char* content_end = (lf && stop > p_ && stop[-1] == '\r') ? stop - 1 : stop;
    line = std::string_view(p_, static_cast<std::size_t>(content_end - p_));
    p_ = lf ? lf + 1 : end_;
    ++line_;
    return true;
  }

  // 1-based number of the line `next` returned last.
  std::uint64_t line_number() const { return line_; }

  // Moves to the start of the next line (this one included) whose first bytes
  // are `prefix` (at most 15 bytes); false, at the end, when there is none.
  bool skip_to_line_starting_with(std::string_view prefix);

 private:
  const char* p_;
  const char* end_;
  std::uint64_t line_ = 0;
};

}  // namespace veltrin::engine
