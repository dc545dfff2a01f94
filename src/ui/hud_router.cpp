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

template <class T>
HudResponse action_outcome(const engine::Result<T>& outcome) {
  if (!outcome) return failure("500 Internal Server Error", outcome.error().message);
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

HudResponse diff_route(const RequestHead& request, const engine::RepoEngine& engine) {
  auto diff =
      engine::get_diff(engine, query_value(request.target, "file"), false, engine::kServerDiffCap);
  if (!diff) return {"500 Internal Server Error", kTextPlain, diff.error().message};
  return {"200 OK", kTextPlain, std::move(*diff)};
}

// git's own chatter from add and reset goes to our standard error: standard
// output carries only the start-up lines.
HudResponse stage_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto file = string_member(body, "file", ".");
  if (!file) return invalid_member("file");
  return action_outcome(engine::stage_path(engine, *file, engine::ChildStdout::ToStderr));
}

HudResponse unstage_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto file = string_member(body, "file", "");
  if (!file) return invalid_member("file");
  return action_outcome(engine::unstage_path(engine, *file, engine::ChildStdout::ToStderr));
}

HudResponse commit_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto message = string_member(body, "message", "");
  if (!message) return invalid_member("message");
  if (engine::is_blank(*message)) return failure("400 Bad Request", "Commit message cannot be empty");
  auto output = engine::create_commit(engine, *message);
  if (!output) return failure("500 Internal Server Error", output.error().message);
  return json_answer("200 OK", json{{"output", *output}, {"success", true}});
}

HudResponse resolve_route(const RequestHead& request, const engine::RepoEngine& engine) {
  const json body = read_body_object(request.body);
  const auto member = body.find("chunk_id");
  const auto chunk_id = engine::chunk_id_from(member == body.end() ? nullptr : &*member);
  if (!chunk_id) return failure("400 Bad Request", engine::kInvalidChunkId);
  const auto choice = body.find("choice");
  if (choice != body.end() && !choice->is_string())
    return failure("400 Bad Request", engine::kInvalidChoice);
  const auto file = string_member(body, "file", "");
  if (!file) return invalid_member("file");
  return action_outcome(engine::resolve_conflict(engine, *file, *chunk_id,
                                                 *string_member(body, "choice", engine::kDefaultChoice),
                                                 engine::conflict_marker_size(engine, *file)));
}

enum class Match { Exact, Prefix };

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
    {"POST", "/api/stage", Match::Exact, Work::Git, stage_route},
    {"POST", "/api/commit", Match::Exact, Work::Git, commit_route},
    {"POST", "/api/unstage", Match::Exact, Work::Git, unstage_route},
    {"POST", "/api/resolve", Match::Exact, Work::Git, resolve_route},
};

bool matches(const Route& route, const RequestHead& request) {
  if (request.method != route.method) return false;
  return route.match == Match::Exact ? request.target == route.target
                                     : std::string_view(request.target).starts_with(route.target);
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
