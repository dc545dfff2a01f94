/*
 * The out-of-line parts of the line cursor; both leave the scanning itself to the platform's
 * routines.
 */
#include "engine/line_scan.hpp"

#include <algorithm>

#include "platform/line_scan.hpp"

namespace veltrin::engine {

std::uint64_t count_line_feeds(const char* begin, const char* end) { return platform::count_line_feeds(begin, end); }

bool LineCursor::skip_to_line_starting_with(std::string_view prefix) {
  const std::size_t len = std::min<std::size_t>(prefix.size(), 15);
  if (p_ >= end_) return false;
  // A match at the cursor counts and leaves the cursor where it is; the cursor only ever sits at a
  // line start or the end.
  if (static_cast<std::size_t>(end_ - p_) >= len && std::memcmp(p_, prefix.data(), len) == 0) return true;
  if (len == 0) return true;
  const char* hit = platform::find_line_start(p_, end_, prefix.substr(0, len), line_);
  p_ = hit ? hit : end_;
  return hit != nullptr;
}

}  // namespace veltrin::engine
