#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace veltrin::engine {

// The rules both faces apply to what a client sends, kept in one place so
// the HUD and the MCP server can never drift apart.

inline constexpr std::uint64_t kDefaultChunkId = 1;
inline constexpr char kDefaultChoice[] = "ours";
inline constexpr char kInvalidChunkId[] = "Invalid chunk_id: must be a positive integer";

// "Invalid {name}: must be a string".
std::string invalid_string_message(std::string_view name);

// A plain decimal number: digits only (no sign, no space, no fraction) that
// fit in 64 bits; nullopt otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// The chunk a resolve names: `member` absent (nullptr) means the first one;
// a non-negative JSON integer or a string of decimal digits names one; zero,
// negatives, fractions and every other type give nullopt, because resolving
// the wrong chunk rewrites the user's file.
std::optional<std::uint64_t> chunk_id_from(const nlohmann::json* member);

// One JSON value from `text`, or nullopt when it is not one: invalid JSON, a
// NUL byte anywhere (the reader would take it for the end of the text), or
// arrays and objects nested `max_depth` deep or more (deep values crash
// dump, so they are never built).
std::optional<nlohmann::json> parse_bounded_json(std::string_view text, int max_depth);

}  // namespace veltrin::engine
