#include "engine/line_scan.hpp"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrin::engine {

std::uint64_t count_line_feeds(const char* begin, const char* end) {
  std::uint64_t total = 0;
  const char* p = begin;
#if defined(__SSE2__)
  // Each compare yields 0xFF (-1) per line feed; subtracting it bumps byte
  // counters, which are folded into the total before any of them can wrap.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i counts = zero;
    const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) total += *p == '\n';
  return total;
}

bool LineCursor::skip_to_line_starting_with(std::string_view prefix) {
  const std::size_t len = prefix.size();
  if (p_ >= end_) return false;
  if (static_cast<std::size_t>(end_ - p_) >= len && std::memcmp(p_, prefix.data(), len) == 0) return true;
  // A line start is a line feed's successor, so search for LF + prefix.
  char needle[16];
  needle[0] = '\n';
  std::memcpy(needle + 1, prefix.data(), std::min<std::size_t>(len, 15));
  const void* hit = ::memmem(p_, static_cast<std::size_t>(end_ - p_), needle, std::min<std::size_t>(len, 15) + 1);
  if (!hit) {
    p_ = end_;
    return false;
  }
  const char* lf = static_cast<const char*>(hit);
  line_ += count_line_feeds(p_, lf + 1);
  p_ = lf + 1;
  return true;
}

}  // namespace veltrin::engine
