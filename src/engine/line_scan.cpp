#include "engine/line_scan.hpp"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrin::engine {

namespace {

#if defined(__SSE2__)
// Folds the 16 byte counters into one number.
std::uint64_t sum_bytes(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

__m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

}  // namespace

std::uint64_t count_line_feeds(const char* begin, const char* end) {
  std::uint64_t total = 0;
  const char* p = begin;
#if defined(__SSE2__)
  // Each compare yields 0xFF (-1) per line feed; subtracting it bumps byte
  // counters, which are folded into the total before any of them can wrap.
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
    for (std::size_t i = 0; i < blocks; ++i, p += 16) counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(load(p), lf));
    total += sum_bytes(counts);
  }
#endif
  for (; p < end; ++p) total += *p == '\n';
  return total;
}

bool LineCursor::skip_to_line_starting_with(std::string_view prefix) {
  const std::size_t len = std::min<std::size_t>(prefix.size(), 15);
  if (p_ >= end_) return false;
  if (static_cast<std::size_t>(end_ - p_) >= len && std::memcmp(p_, prefix.data(), len) == 0) return true;
  if (len == 0) return true;

  const char* p = p_;
#if defined(__SSE2__)
  // One pass finds the candidates and counts the lines passed over: a
  // candidate is a line feed followed by the prefix's first byte with its last
  // byte in place too (the first-and-last filter), confirmed by memcmp.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i first = _mm_set1_epi8(prefix[0]);
  const __m128i last = _mm_set1_epi8(prefix[len - 1]);
  while (static_cast<std::size_t>(end_ - p) >= 16 + len) {
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((static_cast<std::size_t>(end_ - p) - len) / 16, 255);
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
      const __m128i feeds = _mm_cmpeq_epi8(load(p), lf);
      const __m128i hits = _mm_and_si128(
          feeds, _mm_and_si128(_mm_cmpeq_epi8(load(p + 1), first), _mm_cmpeq_epi8(load(p + len), last)));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      while (mask) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + bit + 1, prefix.data(), len) == 0) {
          // Lines before this block, plus the line feeds in it up to the hit.
          const unsigned before = static_cast<unsigned>(_mm_movemask_epi8(feeds)) & ((2u << bit) - 1);
          line_ += sum_bytes(counts) + static_cast<std::uint64_t>(__builtin_popcount(before));
          p_ = p + bit + 1;
          return true;
        }
        mask &= mask - 1;
      }
      counts = _mm_sub_epi8(counts, feeds);
    }
    line_ += sum_bytes(counts);
  }
#endif
  // The tail (or a machine without SSE2): search for LF + prefix.
  char needle[16];
  needle[0] = '\n';
  std::memcpy(needle + 1, prefix.data(), len);
  const void* hit = ::memmem(p, static_cast<std::size_t>(end_ - p), needle, len + 1);
  if (!hit) {
    p_ = end_;
    return false;
  }
  const char* feed = static_cast<const char*>(hit);
  line_ += count_line_feeds(p, feed + 1);
  p_ = feed + 1;
  return true;
}

}  // namespace veltrin::engine
