// The line scan with SSE2 and, where the processor has it, AVX2. Built only
// when the compiler targets x86-64 (see cmake/platform.cmake); the scalar
// versions beside it are the reference the tests compare with.
#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#include <algorithm>
#include <cstring>

#include "platform/line_scan.hpp"

namespace veltrin::platform {

namespace {

// Folds the 16 byte counters into one number.
std::uint64_t sum_bytes(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

__m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

#define VELTRIN_AVX2 __attribute__((target("avx2,popcnt")))

VELTRIN_AVX2 inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

VELTRIN_AVX2 inline std::uint64_t fold32(__m256i counts) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// The search 32 bytes at a time. Returns the position just after the line
// feed of the first hit (or nullptr, with `p` left where the vector loop
// stopped) and adds the line feeds passed to `lines`.
VELTRIN_AVX2 const char* find_line_start_avx2(const char*& p, const char* end, std::string_view prefix,
                                             std::uint64_t& lines) {
  const std::size_t len = prefix.size();
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i first = _mm256_set1_epi8(prefix[0]);
  const __m256i last = _mm256_set1_epi8(prefix[len - 1]);
  while (static_cast<std::size_t>(end - p) >= 32 + len) {
    __m256i counts = _mm256_setzero_si256();
    const std::size_t blocks = std::min<std::size_t>((static_cast<std::size_t>(end - p) - len) / 32, 255);
    for (std::size_t i = 0; i < blocks; ++i, p += 32) {
      const __m256i feeds = _mm256_cmpeq_epi8(load32(p), lf);
      const __m256i hits = _mm256_and_si256(
          feeds, _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + 1), first), _mm256_cmpeq_epi8(load32(p + len), last)));
      std::uint32_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
      while (mask) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + bit + 1, prefix.data(), len) == 0) {
          const std::uint32_t feed_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(feeds));
          const std::uint32_t before = bit == 31 ? feed_bits : feed_bits & ((2u << bit) - 1);
          lines += fold32(counts) + static_cast<std::uint64_t>(__builtin_popcount(before));
          return p + bit + 1;
        }
        mask &= mask - 1;
      }
      counts = _mm256_sub_epi8(counts, feeds);
    }
    lines += fold32(counts);
  }
  return nullptr;
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return has;
}

}  // namespace

std::uint64_t count_line_feeds(const char* begin, const char* end) {
  std::uint64_t total = 0;
  const char* p = begin;
  // Each compare yields 0xFF (-1) per line feed; subtracting it bumps byte
  // counters, which are folded into the total before any of them can wrap.
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
    for (std::size_t i = 0; i < blocks; ++i, p += 16) counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(load(p), lf));
    total += sum_bytes(counts);
  }
  return total + count_line_feeds_scalar(p, end);
}

const char* find_line_start(const char* from, const char* end, std::string_view prefix, std::uint64_t& lines) {
  const std::size_t len = prefix.size();
  const char* p = from;
  if (cpu_has_avx2()) {
    if (const char* hit = find_line_start_avx2(p, end, prefix, lines)) return hit;
  }
  // The tail, or a processor without AVX2: search for LF + prefix.
  char needle[16];
  needle[0] = '\n';
  std::memcpy(needle + 1, prefix.data(), len);
#ifdef _WIN32
  // No memmem in the Windows C runtime.
  const std::string_view hay(p, static_cast<std::size_t>(end - p));
  const std::size_t at = hay.find(std::string_view(needle, len + 1));
  if (at == std::string_view::npos) return nullptr;
  const char* feed = p + at;
#else
  const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), needle, len + 1);
  if (!hit) return nullptr;
  const char* feed = static_cast<const char*>(hit);
#endif
  lines += count_line_feeds(p, feed + 1);
  return feed + 1;
}

}  // namespace veltrin::platform
