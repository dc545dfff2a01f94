// The MCP message handler on lines that never reach git: initialize,
// tools/list, ping, unknown methods, notifications, resolve calls, blank
// commits, malformed and too-deep lines. Properties: a line nested 128 or
// more levels deep is never answered; a request is answered exactly when it
// is valid JSON within the limit and not a notification; every answer is one
// line of canonical compact JSON whose objects list their members in byte
// order; and the answer's id re-parses equal to the request's id.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/text.hpp"
#include "fuzz_support.hpp"
#include "mcp/mcp_server.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Deepest nesting of arrays and objects, counted outside strings.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

bool keys_in_byte_order(const ordered_json& v) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first && !(previous < it.key())) return false;
      previous = it.key();
      first = false;
      if (!keys_in_byte_order(it.value())) return false;
    }
  } else if (v.is_array()) {
    for (const auto& item : v)
      if (!keys_in_byte_order(item)) return false;
  }
  return true;
}

// Tool calls that run git are left to the end-to-end tests.
bool reaches_git(const json& message) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || *method != "tools/call") return false;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return false;
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return false;
  const std::string tool = name->get<std::string>();
  if (tool == "git_status" || tool == "git_log" || tool == "git_diff" || tool == "git_stage" ||
      tool == "git_unstage" || tool == "git_conflicts")
    return true;
  if (tool != "git_commit") return false;
  auto args = params->find("arguments");
  if (args == params->end() || !args->is_object()) return false;
  auto text = args->find("message");
  return text != args->end() && text->is_string() && !text->get<std::string>().empty();
}

std::string dump(const ordered_json& v) { return v.dump(-1, ' ', false, ordered_json::error_handler_t::strict); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& guarded = veltrin::fuzz::guarded_root("mcp");
  const veltrin::engine::RepoEngine engine{guarded.root};
  const std::string_view line = veltrin::fuzz::as_text(data, size);

  // The framing the server applies before parsing.
  std::string_view framed = line;
  if (framed.ends_with('\n')) {
    framed.remove_suffix(1);
    if (framed.ends_with('\r')) framed.remove_suffix(1);
  }
  // The JSON reader takes a NUL byte for the end of its input; a raw NUL is
  // never JSON text, so such a line is not one JSON value.
  const bool well_formed = !framed.starts_with("\xEF\xBB\xBF") &&
                           framed.find('\0') == std::string_view::npos && json::accept(framed);
  const bool too_deep = well_formed && nesting_depth(framed) >= 128;
  json request;
  if (well_formed && !too_deep) {
    request = json::parse(framed);
    if (reaches_git(request)) return 0;
  }

  const auto response = veltrin::mcp::handle_mcp_line(line, engine);

  if (!well_formed || too_deep) {
    FUZZ_CHECK(!response, "an unusable or too-deep line was answered");
    FUZZ_CHECK(!too_deep || !veltrin::mcp::parse_message(framed), "a too-deep line was parsed");
    return 0;
  }
  const bool notification = request.is_object() && !request.contains("id");
  FUZZ_CHECK(response.has_value() != notification, "answered a notification or ignored a request");
  FUZZ_CHECK(veltrin::fuzz::guarded_root_intact(guarded), "a message changed files on disk");
  if (!response) return 0;

  FUZZ_CHECK(response->find_first_of("\r\n") == std::string::npos, "the answer spans lines");
  FUZZ_CHECK(veltrin::engine::is_valid_utf8(*response), "the answer is not UTF-8");
  FUZZ_CHECK(ordered_json::accept(*response), "the answer is not JSON");
  const ordered_json answer = ordered_json::parse(*response);
  FUZZ_CHECK(dump(answer) == *response, "the answer is not compact canonical JSON");
  FUZZ_CHECK(keys_in_byte_order(answer), "members are not in byte order");
  FUZZ_CHECK(answer.is_object() && answer.value("jsonrpc", "") == "2.0", "no jsonrpc 2.0 envelope");
  FUZZ_CHECK(answer.contains("id") && (answer.contains("result") != answer.contains("error")) &&
                 answer.size() == 3,
             "the envelope is not id, jsonrpc and one of result or error");

  const json want_id = request.is_object() ? request["id"] : json();
  FUZZ_CHECK(json::parse(dump(answer["id"])) == want_id, "the id did not round-trip");

  const json method = request.is_object() && request.contains("method") ? request["method"] : json();
  const std::string name = method.is_string() ? method.get<std::string>() : std::string();
  if (answer.contains("error")) {
    const auto& error = answer["error"];
    FUZZ_CHECK(error.is_object() && error.size() == 2 && error["code"].is_number_integer() &&
                   error["message"].is_string(),
               "malformed error object");
    if (name != "tools/call")
      FUZZ_CHECK(error["code"] == -32601 && error["message"] == "Method not found: " + name,
                 "unknown method answered wrongly");
  } else {
    FUZZ_CHECK(name == "initialize" || name == "tools/list" || name == "tools/call" || name == "ping",
               "an unknown method got a result");
    if (name == "initialize")
      FUZZ_CHECK(dump(answer["result"]) ==
                     R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"veltrin","version":"1.0.0"}})",
                 "initialize answered differently");
    if (name == "tools/call")
      FUZZ_CHECK(false, "a tool call in a root without files succeeded");
  }
  return 0;
}
