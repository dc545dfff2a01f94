#include "mcp/mcp_server.hpp"


#include "engine/repository.hpp"
#include "engine/text.hpp"
#include "mcp/mcp_stdio.hpp"
#include "mcp/mcp_tools.hpp"
#include "platform/stdio.hpp"

namespace veltrin::mcp {

namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Thrown from the parser callback to stop at the nesting limit.
struct TooDeep {};

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

const std::string& initialize_result() {
  static const std::string text = [] {
    json server_info = json::object();
    server_info["name"] = "veltrin";
    server_info["version"] = "1.0.0";
    json capabilities = json::object();
    capabilities["tools"] = json::object();
    json result = json::object();
    result["protocolVersion"] = "2024-11-05";
    result["capabilities"] = std::move(capabilities);
    result["serverInfo"] = std::move(server_info);
    return dump(result);
  }();
  return text;
}

// The envelope is written by hand around the already written parts; its
// members are in byte order: "error" < "id" < "jsonrpc" < "result".
std::string encode_result(const json& id, std::string_view result) {
  std::string out = "{\"id\":";
  out += dump(id);
  out += ",\"jsonrpc\":\"2.0\",\"result\":";
  out += result;
  out += '}';
  return out;
}

std::string encode_error(const json& id, const RpcError& error) {
  json body = json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  std::string out = "{\"error\":";
  out += dump(body);
  out += ",\"id\":";
  out += dump(id);
  out += ",\"jsonrpc\":\"2.0\"}";
  return out;
}

const json& member_or_null(const json& message, std::string_view name) {
  static const json null_value;
  if (!message.is_object()) return null_value;
  auto it = message.find(name);
  return it == message.end() ? null_value : *it;
}

}  // namespace

std::optional<json> parse_message(std::string_view text) {
  // The parser would skip a byte order mark silently, and it takes a NUL byte
  // for the end of its input, letting anything after it through. Neither is
  // JSON text (a NUL inside a string must be written \u0000).
  if (text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos) return std::nullopt;
  const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxNesting)
      throw TooDeep{};
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> handle_mcp_message(const json& message, const engine::RepoEngine& engine) {
  const bool is_object = message.is_object();
  const bool notification = is_object && !message.contains("id");
  const json& id = member_or_null(message, "id");
  const json& method_member = member_or_null(message, "method");
  const std::string method = method_member.is_string() ? method_member.get<std::string>() : std::string();

  std::string response;
  if (method == "initialize") {
    response = encode_result(id, initialize_result());
  } else if (method == "tools/list") {
    response = encode_result(id, tools_list_result());
  } else if (method == "tools/call") {
    auto outcome = call_tool(engine, member_or_null(message, "params"));
    response = outcome ? encode_result(id, dump(*outcome)) : encode_error(id, outcome.error());
  } else if (method == "ping") {
    // Hosts probe liveness with ping; the protocol answers it with an empty result.
    response = encode_result(id, "{}");
  } else {
    response = encode_error(id, RpcError{kMethodNotFound, "Method not found: " + method});
  }
  if (notification) return std::nullopt;
  return response;
}

std::optional<std::string> handle_mcp_line(std::string_view line, const engine::RepoEngine& engine) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (engine::is_blank(line)) return std::nullopt;
  auto message = parse_message(line);
  if (!message) return std::nullopt;
  return handle_mcp_message(*message, engine);
}

engine::Result<void> serve_mcp(int in_fd, int out_fd, const engine::RepoEngine& engine) {
  LineReader reader(in_fd);
  for (;;) {
    auto line = reader.next();
    if (!line) return engine::fail("Stdin read error: " + line.error().message);
    if (!*line) return {};
    if ((*line)->oversized) continue;
    const std::string_view bytes = (*line)->bytes;
    if (!engine::is_valid_utf8(bytes)) return engine::fail("Stdin read error: stream did not contain valid UTF-8");
    auto response = handle_mcp_line(bytes, engine);
    if (!response) continue;
    response->push_back('\n');
    // Straight to the descriptor: nothing is buffered, so once write_all
    // returns the line has left the process and there is nothing to flush.
    if (auto written = write_all(out_fd, *response); !written)
      return engine::fail("Stdout write error: " + written.error().message);
  }
}

engine::Result<void> run_mcp_server(const engine::RepoEngine& engine) {
  platform::set_binary_stdio();
  return serve_mcp(platform::kStdinFd, platform::kStdoutFd, engine);
}

}  // namespace veltrin::mcp
