#include "ui/hud_router.hpp"

#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "engine/attributes.hpp"
#include "engine/changes.hpp"
#include "engine/conflicts.hpp"
#include "engine/history.hpp"
#include "engine/inputs.hpp"
#include "engine/repository.hpp"
#include "engine/status.hpp"
#include "engine/text.hpp"
#include "ui/hud_page.hpp"

namespace veltrin::ui {

namespace {

using nlohmann::json;  // sorts members by name, which action answers need

constexpr std::uint64_t kHistoryLimit = 50;

std::string dump(const json& value) {
  // Engine texts are already valid UTF-8; replace guards the rest.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HudResponse json_answer(const char* status, const json& value) {
  return {status, kApplicationJson, dump(value)};
}
HudResponse failure(const char* status, const std::string& message) {
  return json_answer(status, json{{"error", message}});
}
HudResponse success() { return json_answer("200 OK", json{{"success", true}}); }
HudResponse not_found() { return {"404 Not Found", kTextPlain, "Not Found"}; }

// A failed action's answer; `reason`, git's own words when the engine's
// message does not already hold them, goes beside `error` so that the page
// can say why (an index.lock left behind, a pathspec that matched nothing).
HudResponse action_failure(const std::string& message, const std::string& reason) {
  json answer{{"error", message}};
  if (!reason.empty() && message.find(reason) == std::string::npos) answer["reason"] = reason;
  return json_answer("500 Internal Server Error", answer);
}

template <class T>
HudResponse action_outcome(const engine::Result<T>& outcome, const std::string& reason = {}) {
  if (!outcome) return action_failure(outcome.error().message, reason);
  return success();
}

// A body that is not JSON, not an object, or nested deeper than we are
// willing to hold counts as an object without members: the route's
// defaults apply, as for an empty body.
json read_body_object(const std::string& body) {
  auto value = engine::parse_bounded_json(body, kMaxBodyDepth);
  return value && value->is_object() ? std::move(*value) : json::object();
}

// An absent member takes its default; a present one of another type is
// refused, because guessing (a `file` of 7 or null taken as ".") would
// stage everything, untracked secrets included.
std::optional<std::string> string_member(const json& object, const char* name, const char* fallback) {
  const auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

HudResponse invalid_member(const char* name) {
  return failure("400 Bad Request", engine::invalid_string_message(name));
}

HudResponse page_route(const RequestHead&, const engine::RepoEngine& engine) {
  return {"200 OK", kTextHtml,
          render_hud_page(engine::read_current_branch(engine), engine::path_to_text(engine.root))};
}

HudResponse status_route(const RequestHead&, const engine::RepoEngine& engine) {
  auto status = engine::get_status(engine);
  if (!status) return failure("500 Internal Server Error", status.error().message);
  return {"200 OK", kApplicationJson, engine::to_json(*status, engine::JsonLayout::Compact)};
}

HudResponse log_route(const RequestHead&, const engine::RepoEngine& engine) {
  auto commits = engine::get_log(engine, kHistoryLimit);
  if (!commits) return failure("500 Internal Server Error", commits.error().message);
  return {"200 OK", kApplicationJson, engine::to_json(*commits, engine::JsonLayout::Compact)};
}

// An on/off query parameter: absent or "0" is off, "1" is on, anything else
// is not understood (nothing).
std::optional<bool> flag_parameter(std::string_view target, std::string_view name) {
  const auto value = query_value(target, name);
  if (!value || *value == "0") return false;
  if (*value == "1") return true;
  return std::nullopt;
}

// The work tree against the index by default; with staged=1 the index
// against HEAD; with untracked=1 an untracked file's content as a new file.
HudResponse diff_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const auto staged = flag_parameter(request.target, "staged");
  const auto untracked = flag_parameter(request.target, "untracked");
  if (!staged || !untracked || (*staged && *untracked))
    return {"400 Bad Request", kTextPlain, "Invalid diff kind: give staged=1 or untracked=1, not both"};
  const auto file = query_value(request.target, "file");
  if (*untracked && !file) return {"400 Bad Request", kTextPlain, "Missing file"};
  auto diff = *untracked ? engine::get_untracked_diff(engine, *file, engine::kServerDiffCap)
                         : engine::get_diff(engine, file, *staged, engine::kServerDiffCap);
  if (!diff) return {"500 Internal Server Error", kTextPlain, diff.error().message};
  return {"200 OK", kTextPlain, std::move(*diff)};
}

// One commit with its full message and its diff; read-only.
HudResponse commit_view_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const auto hash = query_value(request.target, "hash");
  if (!hash || !engine::is_commit_hash_text(*hash))
    return failure("400 Bad Request", "Invalid hash: must be 4 to 64 hexadecimal digits");
  auto shown = engine::show_commit(engine, *hash, engine::kServerDiffCap);
  if (!shown) return failure("500 Internal Server Error", shown.error().message);
  if (!*shown) return failure("404 Not Found", "Commit not found: " + *hash);
  const engine::CommitDetail& commit = **shown;
  // Declaration order, like the commit records of the log.
  nlohmann::ordered_json answer{{"hash", commit.hash},       {"author", commit.author},
                                {"email", commit.email},     {"timestamp", commit.timestamp},
                                {"parents", commit.parents}, {"message", commit.message},
                                {"diff", commit.diff}};
  return {"200 OK", kApplicationJson, answer.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// What the page compares on every poll to know that the history moved: the
// branch as the header shows it and the commit HEAD points at ("" before
// the first commit).
HudResponse head_route(const RequestHead&, const engine::RepoEngine& engine) {
  auto head = engine::read_head_commit(engine);
  if (!head) return failure("500 Internal Server Error", head.error().message);
  return json_answer("200 OK", json{{"branch", engine::read_current_branch(engine)}, {"head", *head}});
}

// git's output from add and reset is kept for the answer: standard output
// carries only the start-up lines.
HudResponse stage_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto file = string_member(body, "file", ".");
  if (!file) return invalid_member("file");
  std::string reason;
  const auto staged = engine::stage_path(engine, *file, engine::ChildStdout::ToStderr, &reason);
  return action_outcome(staged, reason);
}

HudResponse unstage_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto file = string_member(body, "file", "");
  if (!file) return invalid_member("file");
  std::string reason;
  const auto unstaged = engine::unstage_path(engine, *file, engine::ChildStdout::ToStderr, &reason);
  return action_outcome(unstaged, reason);
}

HudResponse commit_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto message = string_member(body, "message", "");
  if (!message) return invalid_member("message");
  if (engine::is_blank(*message)) return failure("400 Bad Request", "Commit message cannot be empty");
  std::string reason;
  auto output = engine::create_commit(engine, *message, &reason);
  if (!output) return action_failure(output.error().message, reason);
  return json_answer("200 OK", json{{"output", *output}, {"success", true}});
}

HudResponse resolve_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto member = body.find("chunk_id");
  const auto chunk_id = engine::chunk_id_from(member == body.end() ? nullptr : &*member);
  if (!chunk_id) return failure("400 Bad Request", engine::kInvalidChunkId);
  const auto choice_text = string_member(body, "choice", engine::kDefaultChoice);
  if (!choice_text) return failure("400 Bad Request", engine::kInvalidChoice);
  const auto file = string_member(body, "file", "");
  if (!file) return invalid_member("file");
  const auto choice = engine::parse_choice(*choice_text);
  if (!choice) return action_failure(engine::kInvalidChoice, {});
  return action_outcome(engine::resolve_conflict(engine, *file, *chunk_id, *choice,
                                                 engine::conflict_marker_size(engine, *file)));
}

// Query: the target exactly, or followed by a query.
enum class Match { Exact, Prefix, Query };

// Routes that run git wait for one of the server's git slots; the others
// only read a file of ours or of .git and are answered at once.
enum class Work { Immediate, Git };

struct Route {
  std::string_view method;
  std::string_view target;
  Match match;
  Work work;
  HudResponse (*handler)(const RequestHead&, const engine::RepoEngine&);
};

// Checked in order; the first row that matches wins. Methods and targets are
// compared byte for byte, so a query after an exact target is not found.
constexpr Route kRoutes[] = {
    {"GET", "/", Match::Exact, Work::Immediate, page_route},
    {"GET", "/index.html", Match::Exact, Work::Immediate, page_route},
    {"GET", "/api/status", Match::Exact, Work::Git, status_route},
    {"GET", "/api/log", Match::Prefix, Work::Git, log_route},
    {"GET", "/api/diff", Match::Prefix, Work::Git, diff_route},
    {"GET", "/api/commit", Match::Query, Work::Git, commit_view_route},
    {"GET", "/api/head", Match::Exact, Work::Git, head_route},
    {"POST", "/api/stage", Match::Exact, Work::Git, stage_route},
    {"POST", "/api/commit", Match::Exact, Work::Git, commit_route},
    {"POST", "/api/unstage", Match::Exact, Work::Git, unstage_route},
    {"POST", "/api/resolve", Match::Exact, Work::Git, resolve_route},
};

bool matches(const Route& route, const RequestHead& request) {
  if (request.method != route.method) return false;
  const std::string_view target = request.target;
  switch (route.match) {
    case Match::Exact:
      return target == route.target;
    case Match::Prefix:
      return target.starts_with(route.target);
    case Match::Query:
      return target == route.target ||
             (target.starts_with(route.target) && target[route.target.size()] == '?');
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return engine::decode_lossy(bytes);
}

}  // namespace

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('?'));
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      const std::string_view rest = pair.substr(eq + 1);
      return percent_decode(rest.substr(0, rest.find('=')));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

bool route_runs_git(const RequestHead& request) {
  for (const Route& route : kRoutes)
    if (matches(route, request)) return route.work == Work::Git;
  return false;
}

CachedRead cached_read_of(const RequestHead& request) {
  for (const Route& route : kRoutes) {
    if (!matches(route, request)) continue;
    if (route.handler == status_route) return CachedRead::Status;
    if (route.handler == log_route) return CachedRead::Log;
    if (route.handler == head_route) return CachedRead::Head;
    return CachedRead::None;
  }
  return CachedRead::None;
}

HudResponse route_hud_request(const RequestHead& request, const engine::RepoEngine& engine) {
  for (const Route& route : kRoutes) {
    if (!matches(route, request)) continue;
    try {
      return route.handler(request, engine);
    } catch (const std::exception& error) {
      // Only memory exhaustion gets here; the client still gets an answer.
      return failure("500 Internal Server Error", error.what());
    }
  }
  return not_found();
}

}  // namespace veltrin::ui
