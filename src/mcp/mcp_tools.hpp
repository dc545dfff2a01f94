#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "engine/records.hpp"

namespace veltrin::mcp {

// JSON-RPC 2.0 reserved codes the server answers with.
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The `error` member of a response.
struct RpcError {
  int code = kInternalError;
  std::string message;
};

// A method's answer: the `result` object, or the `error` object.
using RpcOutcome = tl::expected<nlohmann::json, RpcError>;

// The result object of `tools/list`, written compactly; built once from the
// catalogue table, so every answer is byte for byte the same.
const std::string& tools_list_result();

// Answers `tools/call` with the request's `params` (null when absent): a
// result holding one text item, or an error. Never throws.
RpcOutcome call_tool(const engine::RepoEngine& engine, const nlohmann::json& params);

}  // namespace veltrin::mcp
