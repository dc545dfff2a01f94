#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/error.hpp"
#include "engine/records.hpp"

namespace veltrin::mcp {

// Deepest nesting of arrays and objects a message may have; one more level
// makes the line unusable. Checked while parsing, so no deeper value is ever
// built (dumping one would recurse without bound).
inline constexpr int kMaxNesting = 127;

// One line as exactly one JSON value, white space around it allowed; nullopt
// for anything else (syntax error, trailing text, nesting over the limit).
std::optional<nlohmann::json> parse_message(std::string_view text);

// The compact response line (without line feed) to one parsed message, or
// nullopt for a notification, whose handler has still run in full.
std::optional<std::string> handle_mcp_message(const nlohmann::json& message,
                                              const engine::RepoEngine& engine);

// The same for one framed line: one trailing LF and then CR are removed;
// blank and unusable lines give nullopt.
std::optional<std::string> handle_mcp_line(std::string_view line, const engine::RepoEngine& engine);

// The line loop over two descriptors: reads requests from `in_fd` and
// writes each response line to `out_fd`, until end of input (success) or a
// read or write failure.
[[nodiscard]] engine::Result<void> serve_mcp(int in_fd, int out_fd, const engine::RepoEngine& engine);

// The `mcp` face: JSON-RPC 2.0 over stdin/stdout, one message per line, until
// standard input ends (success) or a read or write fails.
[[nodiscard]] engine::Result<void> run_mcp_server(const engine::RepoEngine& engine);

}  // namespace veltrin::mcp
