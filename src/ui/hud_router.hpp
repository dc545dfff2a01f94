#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/records.hpp"

namespace veltrin::ui {

// What the server keeps of a request: the first two request-line tokens as
// sent, and the body after the blank line.
struct RequestHead {
  std::string method;
  std::string target;  // path and query, not decoded
  std::string body;
};

// One answer; the server adds the fixed headers.
struct HudResponse {
  std::string status_text;  // e.g. "200 OK"
  std::string content_type;
  std::string body;
};

inline constexpr char kTextHtml[] = "text/html; charset=utf-8";
inline constexpr char kApplicationJson[] = "application/json";
inline constexpr char kTextPlain[] = "text/plain";

// Deeper request bodies are treated as unreadable (the route's defaults apply).
inline constexpr int kMaxBodyDepth = 64;

// Decides the answer to one request. Pure apart from the engine call the
// route makes; never throws.
HudResponse route_hud_request(const RequestHead& request, const engine::RepoEngine& engine);

// True when the route that `request` reaches runs git (status, history,
// diff and the actions); false for the page and for what is not found.
bool route_runs_git(const RequestHead& request);

// The reads whose answers may be kept while the repository stays unchanged.
enum class CachedRead { None, Status, Log, Head };

// Which of them `request` reaches, by the same table that routes it.
CachedRead cached_read_of(const RequestHead& request);

// The percent-decoded value of the first `name=value` pair of the target's
// query, or nothing.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace veltrin::ui
