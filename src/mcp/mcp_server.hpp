#pragma once

#include <filesystem>

#include "engine/error.hpp"

namespace veltrin::mcp {

// The `mcp` face: JSON-RPC 2.0 over stdin/stdout, one message per line, until
// standard input ends (success) or a read, write or flush fails.
[[nodiscard]] engine::Result<void> run_mcp_server(const std::filesystem::path& root);

}  // namespace veltrin::mcp
