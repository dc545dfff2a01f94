#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin::platform {

// Number of line feeds in [begin, end): a vector register at a time where the
// build has SIMD (SSE2/AVX2), else the scalar loop.
std::uint64_t count_line_feeds(const char* begin, const char* end);

// Searches [from, end) for a line feed followed by `prefix` (1 to 15 bytes)
// and returns the byte after that line feed, adding the line feeds in
// [from, hit) to `lines`; nullptr when there is none (`lines` then says
// nothing useful).
const char* find_line_start(const char* from, const char* end, std::string_view prefix, std::uint64_t& lines);

// The scalar versions of both, always built, for the tests to compare with.
std::uint64_t count_line_feeds_scalar(const char* begin, const char* end);
const char* find_line_start_scalar(const char* from, const char* end, std::string_view prefix,
                                   std::uint64_t& lines);

}  // namespace veltrin::platform
