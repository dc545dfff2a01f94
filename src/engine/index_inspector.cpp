#include "engine/index_inspector.hpp"

#include <cstring>

#include "platform/files.hpp"

namespace veltrin::engine {

namespace {

constexpr std::size_t kHeaderSize = 12;

std::uint32_t big_endian_u32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
         (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

}  // namespace

Result<IndexSummary> inspect_index(const std::filesystem::path& git_dir) {
  // The header is read with plain reads, not through a mapping: another
  // process (git, or anyone) may truncate the file at any moment. A read
  // that comes up short is simply a file that is not a valid index now.
  auto slice = platform::read_file_slice(git_dir / "index", 0, kHeaderSize);
  if (!slice) return tl::unexpected(slice.error());
  if (!*slice) return IndexSummary{};
  IndexSummary summary;
  summary.file_size_bytes = (*slice)->file_size;
  if (!(*slice)->regular || (*slice)->bytes.size() < kHeaderSize) return summary;
  const auto* header = reinterpret_cast<const unsigned char*>((*slice)->bytes.data());
  if (std::memcmp(header, "DIRC", 4) == 0) {
    summary.version = big_endian_u32(header + 4);
    summary.entry_count = big_endian_u32(header + 8);
    summary.is_valid = true;
  }
  return summary;
}

}  // namespace veltrin::engine
