// route_hud_request on requests that never reach git: unknown methods and
// targets, the page, blank commit messages and every resolve request, over a
// root that is not a repository and holds a link to a file outside it.
//
// Input layout: byte 0 picks the method, byte 1 the target (or "take the
// target from the input"), then the target up to a line feed when asked
// for, then the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/text.hpp"
#include "fuzz_support.hpp"
#include "ui/hud_router.hpp"

namespace {

namespace ui = veltrin::ui;
using nlohmann::json;

constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "OPTIONS", "get", "post", "PUT", "DELETE"};
constexpr const char* kTargets[] = {"/", "/index.html", "/api/commit", "/api/resolve", "/favicon.ico",
                                    "/api/status?x=1", "/index.html?a", "/API/commit", "/api/resolve/"};

// The route table, to tell which requests reach git.
// The commit view: its exact target, or that target with a query.
bool commit_view(std::string_view target) {
  return target == "/api/commit" || target.starts_with("/api/commit?");
}

bool reaches_git(std::string_view method, std::string_view target, const std::string& body) {
  if (method == "GET")
    return target == "/api/status" || target.starts_with("/api/log") || target.starts_with("/api/diff") ||
           target == "/api/head" || commit_view(target);
  if (method != "POST") return false;
  if (target == "/api/stage" || target == "/api/unstage") return true;
  if (target != "/api/commit") return false;
  // A commit reaches git unless its message is missing or blank. Bodies the
  // router finds too deep count as empty; judge them as readable here, so
  // the doubtful case is skipped rather than run.
  // A raw NUL byte is never JSON text, so such a body is unreadable (the JSON
  // reader alone would stop at the NUL and accept what came before it).
  if (body.find('\0') != std::string::npos) return false;
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto it = value.find("message");
  if (it == value.end() || !it->is_string()) return false;
  return !veltrin::engine::is_blank(it->get<std::string>());
}

bool known_route(std::string_view method, std::string_view target) {
  if (method == "GET")
    return target == "/" || target == "/index.html" || target == "/api/status" ||
           target.starts_with("/api/log") || target.starts_with("/api/diff") || target == "/api/head" ||
           commit_view(target);
  if (method == "POST")
    return target == "/api/stage" || target == "/api/commit" || target == "/api/unstage" ||
           target == "/api/resolve";
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& guarded = veltrin::fuzz::guarded_root("router");
  const veltrin::engine::RepoEngine engine{guarded.root};

  std::string_view rest = veltrin::fuzz::as_text(data + 2, size - 2);
  ui::RequestHead request;
  request.method = kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])];
  const std::size_t pick = data[1] % (sizeof kTargets / sizeof kTargets[0] + 1);
  if (pick < sizeof kTargets / sizeof kTargets[0]) {
    request.target = kTargets[pick];
  } else {
    const std::size_t lf = rest.find('\n');
    request.target = veltrin::engine::decode_lossy(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  // The server hands the router decoded text only.
  request.body = veltrin::engine::decode_lossy(rest);
  if (reaches_git(request.method, request.target, request.body)) return 0;

  const ui::HudResponse r = ui::route_hud_request(request, engine);

  FUZZ_CHECK(r.status_text == "200 OK" || r.status_text == "400 Bad Request" ||
                 r.status_text == "404 Not Found" || r.status_text == "500 Internal Server Error",
             "unexpected status");
  FUZZ_CHECK(r.content_type == ui::kTextHtml || r.content_type == ui::kApplicationJson ||
                 r.content_type == ui::kTextPlain,
             "unexpected content type");
  FUZZ_CHECK(veltrin::engine::is_valid_utf8(r.body), "response body is not UTF-8");
  if (!known_route(request.method, request.target)) {
    FUZZ_CHECK(r.status_text == "404 Not Found" && r.body == "Not Found" && r.content_type == ui::kTextPlain,
               "an unknown request was not answered Not Found");
  } else if (request.method == "GET") {
    FUZZ_CHECK(r.status_text == "200 OK" && r.content_type == ui::kTextHtml, "the page was not served");
  } else {
    FUZZ_CHECK(r.content_type == ui::kApplicationJson, "an action answered without JSON");
    const json answer = json::parse(r.body, nullptr, false);
    FUZZ_CHECK(answer.is_object() && answer.size() == 1 && answer.contains("error") &&
                   answer["error"].is_string(),
               "a refused action did not answer with exactly one error member");
    FUZZ_CHECK(r.body.find_first_of(" \n") == std::string::npos ||
                   answer["error"].get<std::string>().find_first_of(" \n") != std::string::npos,
               "answer is not compact");
    if (request.target == "/api/commit")
      FUZZ_CHECK(r.status_text == "400 Bad Request" && r.body == R"({"error":"Commit message cannot be empty"})",
                 "a blank commit message was not refused with 400");
    else
      FUZZ_CHECK(r.status_text != "200 OK", "a resolve in a root without files succeeded");
  }
  FUZZ_CHECK(veltrin::fuzz::guarded_root_intact(guarded), "a request changed files on disk");
  return 0;
}
