#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::engine {

// Length of a marker run where the file sets no `conflict-marker-size`.
inline constexpr std::size_t kDefaultMarkerSize = 7;

inline constexpr char kInvalidChoice[] =
    "Invalid resolution choice: must be 'ours', 'theirs', or 'both'";

// Which side(s) of a conflict region a resolve keeps.
enum class Choice { Ours, Theirs, Both };

// "ours", "theirs" or "both", exactly (no case folding, no white space);
// nullopt for anything else, which the faces answer with kInvalidChoice.
std::optional<Choice> parse_choice(std::string_view text);

// The client's name of `choice`: "ours", "theirs" or "both".
std::string_view choice_name(Choice choice);

// Finds the complete conflict regions of one file's text, in file order. A
// marker line is exactly `marker_size` of '<', '|', '=' or '>' followed by
// the end of the line or white space (0 counts as the default size).
std::vector<ConflictChunk> scan_conflict_markers(std::string_view text,
                                                 std::size_t marker_size = kDefaultMarkerSize);

// The in-memory rewrite behind resolve_conflict: `text` with region `chunk_id`
// replaced by the chosen side(s) (a diff3 base section is never part of a
// side), other regions relabelled, line endings and the final line break
// kept. `file` only appears in error messages.
[[nodiscard]] Result<std::string> rewrite_conflict(std::string_view text, std::uint64_t chunk_id,
                                                   Choice choice, std::string_view file,
                                                   std::size_t marker_size = kDefaultMarkerSize);

// Resolves one chunk of `file` (relative to the root, never leaving it) and
// replaces the file atomically. Nothing is written on any failure.
[[nodiscard]] Result<void> resolve_conflict(const RepoEngine& engine, const std::string& file,
                                            std::uint64_t chunk_id, Choice choice,
                                            std::size_t marker_size = kDefaultMarkerSize);

}  // namespace veltrin::engine
