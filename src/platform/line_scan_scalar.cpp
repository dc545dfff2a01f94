/*
 * Portable line scanning: counts line feeds one byte at a time and finds a line beginning with a
 * prefix by jumping between line feeds with memchr; without VELTRIN_HAVE_SIMD these also serve as
 * the public versions.
 */
#include <cstring>

#include "platform/line_scan.hpp"

namespace veltrin::platform {

std::uint64_t count_line_feeds_scalar(const char* begin, const char* end) {
  std::uint64_t total = 0;
  for (const char* p = begin; p < end; ++p) total += *p == '\n';
  return total;
}

const char* find_line_start_scalar(const char* from, const char* end, std::string_view prefix,
                                   std::uint64_t& lines) {
  const std::size_t len = prefix.size();
  const char* p = from;
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    const char* next = static_cast<const char*>(lf) + 1;
    // Counted before the prefix test, so the line feed just before a hit is included in lines.
    ++lines;
    if (static_cast<std::size_t>(end - next) >= len && std::memcmp(next, prefix.data(), len) == 0) return next;
    p = next;
  }
  return nullptr;
}

#if !defined(VELTRIN_HAVE_SIMD)
std::uint64_t count_line_feeds(const char* begin, const char* end) { return count_line_feeds_scalar(begin, end); }

const char* find_line_start(const char* from, const char* end, std::string_view prefix, std::uint64_t& lines) {
  return find_line_start_scalar(from, end, prefix, lines);
}
#endif

}  // namespace veltrin::platform
