#include "mcp/mcp_server.hpp"

namespace veltrin::mcp {

engine::Result<void> run_mcp_server(const std::filesystem::path&) {
  return engine::fail("the MCP server is not available yet");
}

}  // namespace veltrin::mcp
