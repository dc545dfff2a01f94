#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"

namespace veltrin::mcp {

// Longest line kept in memory; anything longer is consumed and dropped.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

// One framed line: its bytes up to and including the line feed (none at the
// end of input). An oversized line carries no bytes.
struct InputLine {
  std::string_view bytes;
  bool oversized = false;
};

// Reads lines from a descriptor with read(2) into its own buffer. Memory
// stays bounded by the line limit: a longer line is skipped up to its line
// feed without being stored.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_line = kMaxLineBytes);

  // The next line (valid until the next call), nullopt at end of input, or
  // the operating system's message when reading fails. A closed descriptor
  // counts as end of input.
  [[nodiscard]] engine::Result<std::optional<InputLine>> next();

 private:
  // Moves the unfinished line to the front and appends what one read(2)
  // returns; 0 at end of input.
  [[nodiscard]] engine::Result<std::size_t> fill();

  int fd_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  bool at_end_ = false;
};

// Writes every byte to `fd`, across partial writes, EINTR and a descriptor
// that was left non-blocking; fails with the operating system's message.
[[nodiscard]] engine::Result<void> write_all(int fd, std::string_view bytes);

}  // namespace veltrin::mcp
