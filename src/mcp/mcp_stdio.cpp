#include "mcp/mcp_stdio.hpp"

#include <algorithm>
#include <cstring>

#include "platform/stdio.hpp"

namespace veltrin::mcp {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

engine::Result<std::size_t> LineReader::fill() {
  if (at_end_) return 0;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Room for one more chunk; the unfinished line never exceeds the limit
  // here, so the buffer stays below limit + chunk.
  if (buffer_.size() - end_ < kReadChunk)
    buffer_.resize(std::max(end_ + kReadChunk, std::min(buffer_.size() * 2, max_line_ + 1 + kReadChunk)));
  auto n = platform::read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
  if (!n) return tl::unexpected(n.error());
  end_ += *n;
  if (*n == 0) at_end_ = true;
  return *n;
}

engine::Result<std::optional<InputLine>> LineReader::next() {
  std::size_t scanned = 0;  // bytes from begin_ known to hold no line feed
  bool skipping = false;
  for (;;) {
    const char* base = buffer_.data() + begin_;
    const std::size_t pending = end_ - begin_;
    const void* lf = pending > scanned ? std::memchr(base + scanned, '\n', pending - scanned) : nullptr;
    if (lf != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
      begin_ += length;
      if (skipping || length - 1 > max_line_) return InputLine{{}, true};
      return InputLine{std::string_view(base, length), false};
    }
    if (skipping || pending > max_line_) {
      // Too long to keep: forget its bytes and look only for its end.
      skipping = true;
      begin_ = end_ = 0;
      scanned = 0;
    } else {
      scanned = pending;
    }
    auto got = fill();
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) {
      const std::size_t rest = end_ - begin_;
      const char* tail = buffer_.data() + begin_;
      begin_ = end_;
      if (skipping) return InputLine{{}, true};
      if (rest == 0) return std::optional<InputLine>{};
      return InputLine{std::string_view(tail, rest), false};
    }
  }
}

engine::Result<void> write_all(int fd, std::string_view bytes) { return platform::write_all(fd, bytes); }

}  // namespace veltrin::mcp
