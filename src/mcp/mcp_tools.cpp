/*
 * Carries out the MCP tool calls for a repository engine, all from one static catalogue of tool
 * specs. tools_list_result turns that catalogue into a JSON descriptor list once and caches the
 * text. call_tool finds the tool by name, checks that `arguments` is an object and hands an
 * Arguments view to the handler. Each handler reads its typed arguments, calls one engine function
 * and wraps the text it gets back as a single text content item. Argument errors become
 * kInvalidParams, and engine failures become kInternalError with a tool-specific prefix.
 */
#include "mcp/mcp_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/attributes.hpp"
#include "engine/changes.hpp"
#include "engine/conflicts.hpp"
#include "engine/history.hpp"
#include "engine/inputs.hpp"
#include "engine/status.hpp"

namespace veltrin::mcp {

namespace {

using nlohmann::json;

// Used by git_log only when `limit` is absent; a given value, including 0, is passed to get_log as
// it is.
constexpr std::uint64_t kDefaultLogLimit = 20;

// An argument as read: absent (nullopt), or given with its value. A member
// that is present with another type is an error, never the default: a
// mistyped path must not turn into "stage everything".
template <class T>
using Read = tl::expected<std::optional<T>, RpcError>;

// For example, invalid("staged", "a boolean") gives the message "Invalid staged: must be a
// boolean".
tl::unexpected<RpcError> invalid(std::string_view name, std::string_view must_be) {
  return tl::unexpected(RpcError{kInvalidParams, "Invalid " + std::string(name) + ": must be " +
                                                     std::string(must_be)});
}

// The members of a call's `arguments` (an object, or absent).
class Arguments {
 public:
  // A null pointer means the call had no `arguments`, so every read reports the member as absent;
  // call_tool only passes a non-null pointer after checking that it points to an object.
  explicit Arguments(const json* object) : object_(object) {}

  // The returned pointer points into the caller's params, so it stays valid only while that
  // message lives.
  const json* find(std::string_view name) const {
    if (object_ == nullptr) return nullptr;
    auto it = object_->find(name);
    return it == object_->end() ? nullptr : &*it;
  }

  Read<std::string> text(std::string_view name) const {
    const json* v = find(name);
    if (v == nullptr) return std::nullopt;
    // String type errors use the engine's shared wording, not invalid(), so the text matches what
    // the engine reports for the same argument elsewhere.
    if (!v->is_string()) return tl::unexpected(RpcError{kInvalidParams, engine::invalid_string_message(name)});
    return v->get<std::string>();
  }

  Read<bool> flag(std::string_view name) const {
    const json* v = find(name);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) return invalid(name, "a boolean");
    return v->get<bool>();
  }

  // A non-negative JSON integer, or a string of decimal digits: some hosts
  // send every number as a string. Fractions, exponents and negatives are
  // refused (the parser keeps non-negative integers as unsigned).
  Read<std::uint64_t> count(std::string_view name) const {
    const json* v = find(name);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_string()) {
      // A string that parse_decimal rejects falls through to the same error as a wrong type, e.g.
      // "12" gives 12, while -3, 2.5 and "x" are refused.
      if (auto value = engine::parse_decimal(v->get_ref<const std::string&>())) return *value;
    }
    return invalid(name, "a non-negative integer");
  }

 private:
  const json* object_;
};

// Shapes every successful result as {"content":[{"type":"text","text":...}]}.
json text_result(std::string text) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  json result = json::object();
  result["content"] = json::array({std::move(item)});
  return result;
}

// For example, a failed log read with message M becomes kInternalError with "Log error: " followed
// by M.
tl::unexpected<RpcError> engine_failure(std::string_view prefix, const engine::EngineError& error) {
  return tl::unexpected(RpcError{kInternalError, std::string(prefix) + error.message});
}

// Neither this handler nor any other checks for unknown argument members; members it does not read
// are ignored.
RpcOutcome run_status(const engine::RepoEngine& engine, const Arguments&) {
  auto status = engine::get_status(engine);
  if (!status) return engine_failure("Status error: ", status.error());
  return text_result(engine::to_json(*status, engine::JsonLayout::Indented));
}

RpcOutcome run_log(const engine::RepoEngine& engine, const Arguments& args) {
  const auto limit = args.count("limit");
  if (!limit) return tl::unexpected(limit.error());
  // value_or applies the default of 20 only when `limit` is absent; a mistyped one has already
  // returned above.
  auto commits = engine::get_log(engine, limit->value_or(kDefaultLogLimit));
  if (!commits) return engine_failure("Log error: ", commits.error());
  return text_result(engine::to_json(*commits, engine::JsonLayout::Indented));
}

RpcOutcome run_diff(const engine::RepoEngine& engine, const Arguments& args) {
  const auto file = args.text("file");
  if (!file) return tl::unexpected(file.error());
  const auto staged = args.flag("staged");
  if (!staged) return tl::unexpected(staged.error());
  // An empty `file` is still a path (git then rejects it); only an absent
  // one means the whole tree.
  auto diff = engine::get_diff(engine, *file, staged->value_or(false), engine::kServerDiffCap);
  if (!diff) return engine_failure("Diff error: ", diff.error());
  return text_result(std::move(*diff));
}

// git's own output of add and reset is captured: stdout is the protocol,
// and a host that never reads our stderr must not stall us.
RpcOutcome run_stage(const engine::RepoEngine& engine, const Arguments& args) {
  const auto given = args.text("file");
  if (!given) return tl::unexpected(given.error());
  // An absent file stages "." (everything), while an empty string is passed through as a path of
  // its own; the reply echoes whichever was used.
  const std::string file = given->value_or(".");
  auto staged = engine::stage_path(engine, file, engine::ChildStdout::Captured);
  if (!staged) return engine_failure("Stage error: ", staged.error());
  return text_result("Successfully staged: " + file);
}

RpcOutcome run_unstage(const engine::RepoEngine& engine, const Arguments& args) {
  const auto given = args.text("file");
  if (!given) return tl::unexpected(given.error());
  // An absent file reaches unstage_path as the empty path, and the reply then ends after
  // "unstaged: ".
  const std::string file = given->value_or("");
  auto unstaged = engine::unstage_path(engine, file, engine::ChildStdout::Captured);
  if (!unstaged) return engine_failure("Unstage error: ", unstaged.error());
  return text_result("Successfully unstaged: " + file);
}

RpcOutcome run_commit(const engine::RepoEngine& engine, const Arguments& args) {
  const auto message = args.text("message");
  if (!message) return tl::unexpected(message.error());
  // Both an absent message and an empty one are refused before git is run; a message of only
  // spaces passes this check.
  if (!*message || (*message)->empty())
    return tl::unexpected(RpcError{kInvalidParams, "Commit message cannot be empty"});
  auto report = engine::create_commit(engine, **message);
  if (!report) return engine_failure("Commit error: ", report.error());
  return text_result(std::move(*report));
}

RpcOutcome run_conflicts(const engine::RepoEngine& engine, const Arguments&) {
  auto status = engine::get_status(engine);
  if (!status) return engine_failure("Conflicts query error: ", status.error());
  return text_result(engine::to_json(status->conflicts, engine::JsonLayout::Indented));
}

// Resolving rewrites a user's file, so a chunk id or choice of the wrong type
// is refused rather than replaced by the default; only absent ones default.
RpcOutcome run_resolve_conflict(const engine::RepoEngine& engine, const Arguments& args) {
  const auto given_file = args.text("file");
  if (!given_file) return tl::unexpected(given_file.error());
  const std::string file = given_file->value_or("");

  // find gives null for an absent chunk_id, and chunk_id_from decides what that means; any failure
  // from it is reported as invalid params with the engine's chunk id message.
  const auto given_id = engine::chunk_id_from(args.find("chunk_id"));
  if (!given_id) return tl::unexpected(RpcError{kInvalidParams, engine::kInvalidChunkId});
  const std::uint64_t chunk_id = *given_id;

  const auto given_choice = args.text("choice");
  // Only a non-string choice fails here as invalid params; a string that parse_choice does not
  // know fails below as an internal error carrying the same message.
  if (!given_choice) return tl::unexpected(RpcError{kInvalidParams, engine::kInvalidChoice});
  const auto choice = engine::parse_choice(given_choice->value_or(engine::kDefaultChoice));
  if (!choice)
    return engine_failure("Conflict resolution error: ", engine::EngineError{engine::kInvalidChoice});

  auto resolved = engine::resolve_conflict(engine, file, chunk_id, *choice,
                                          engine::conflict_marker_size(engine, file));
  if (!resolved) return engine_failure("Conflict resolution error: ", resolved.error());
  return text_result("Successfully resolved conflict in '" + file + "' chunk " + std::to_string(chunk_id) +
                     " using '" + std::string(engine::choice_name(*choice)) + "'");
}

using Handler = RpcOutcome (*)(const engine::RepoEngine&, const Arguments&);

// One input property of a tool; type and description are copied into the published JSON schema as
// they are.
struct ArgumentSpec {
  const char* name;
  const char* type;
  const char* description;
  std::vector<const char*> choices = {};  // published as `enum` when not empty
};

// A tool's name, its published schema parts and the function that runs it; `required` is only
// published, and the handlers decide on their own what an absent argument means.
struct ToolSpec {
  const char* name;
  const char* description;
  std::vector<ArgumentSpec> arguments;
  std::vector<const char*> required;
  Handler handle;
};

// The one catalogue: `tools/list` publishes it in this order and `tools/call`
// looks names up in it.
const std::vector<ToolSpec>& catalogue() {
  // A function-local static, built on the first call and shared afterwards; name lookup in
  // call_tool takes the first match, so names must stay unique.
  static const std::vector<ToolSpec> tools{
      {"git_status",
       "Returns current branch, staged files, unstaged modifications, untracked files, and index summary",
       {},
       {},
       run_status},
      {"git_log",
       "Retrieves recent commits in DAG history with hash, author, timestamp, parents, and message",
       {{"limit", "integer", "Maximum number of commits to retrieve (default: 20)"}},
       {},
       run_log},
      {"git_diff",
       "Returns unified diff for working directory or staged changes",
       {{"file", "string", "Optional specific file path to diff"},
        {"staged", "boolean", "Whether to diff staged (cached) changes (default: false)"}},
       {},
       run_diff},
      {"git_stage",
       "Stages a file or all modified files into Git index",
       {{"file", "string", "Path to stage (use '.' for all files)"}},
       {"file"},
       run_stage},
      {"git_unstage",
       "Unstages a file from the Git index",
       {{"file", "string", "Path to unstage"}},
       {"file"},
       run_unstage},
      {"git_commit",
       "Creates a new Git commit from staged changes with the provided message",
       {{"message", "string", "Commit message"}},
       {"message"},
       run_commit},
      {"git_conflicts",
       "Scans and returns all active 3-way merge conflict markers in repository",
       {},
       {},
       run_conflicts},
      {"git_resolve_conflict",
       "Resolves a merge conflict chunk in a file by selecting 'ours', 'theirs', or 'both'",
       {{"file", "string", "Relative file path containing the conflict"},
        {"chunk_id", "integer", "1-based ID of the conflict chunk"},
        {"choice", "string", "Resolution strategy", {"ours", "theirs", "both"}}},
       {"file", "chunk_id", "choice"},
       run_resolve_conflict},
  };
  return tools;
}

// For example, git_log gives
// {"name":"git_log","description":...,"inputSchema":{"type":"object","properties":{"limit":{"type":"integer","description":...}}}}
// with no "required" key, since its list is empty.
json descriptor(const ToolSpec& tool) {
  json properties = json::object();
  for (const auto& arg : tool.arguments) {
    json schema = json::object();
    schema["type"] = arg.type;
    schema["description"] = arg.description;
    if (!arg.choices.empty()) schema["enum"] = arg.choices;
    properties[arg.name] = std::move(schema);
  }
  json input_schema = json::object();
  input_schema["type"] = "object";
  input_schema["properties"] = std::move(properties);
  // An empty required list is left out rather than published as an empty array.
  if (!tool.required.empty()) input_schema["required"] = tool.required;
  json out = json::object();
  out["name"] = tool.name;
  out["description"] = tool.description;
  out["inputSchema"] = std::move(input_schema);
  return out;
}

}  // namespace

const std::string& tools_list_result() {
  // Built and dumped once per process; replace keeps dump from throwing on invalid UTF-8, and the
  // compact form lets the server splice the text into its response envelope as it is.
  static const std::string text = [] {
    json tools = json::array();
    for (const auto& tool : catalogue()) tools.push_back(descriptor(tool));
    json result = json::object();
    result["tools"] = std::move(tools);
    return result.dump(-1, ' ', false, json::error_handler_t::replace);
  }();
  return text;
}

// Params that are not an object leave the name empty, so the call fails as "Tool not found: " with
// nothing after it.
RpcOutcome call_tool(const engine::RepoEngine& engine, const json& params) {
  std::string name;
  const json* arguments = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    // Any present `arguments` is kept, including JSON null, which the object check below then
    // refuses.
    if (auto it = params.find("arguments"); it != params.end()) arguments = &*it;
  }
  const auto& tools = catalogue();
  auto tool = std::find_if(tools.begin(), tools.end(), [&](const ToolSpec& t) { return name == t.name; });
  // The tool name is checked before the arguments, so an unknown tool with bad arguments is
  // reported as method not found.
  if (tool == tools.end()) return tl::unexpected(RpcError{kMethodNotFound, "Tool not found: " + name});
  // Arguments of another type would otherwise all fall back to defaults.
  if (arguments != nullptr && !arguments->is_object()) return invalid("arguments", "an object");
  return tool->handle(engine, Arguments(arguments));
}

}  // namespace veltrin::mcp
