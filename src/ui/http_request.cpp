/*
 * Reads one HTTP request head from raw text: it finds where the head ends, splits head from body,
 * takes the method and target, and collects header values by name. content_length and
 * passes_origin_check build on header_values, and the origin check builds on loopback_authority
 * for the Host and Origin values. All functions work on views of the caller's text, so the text
 * must outlive the returned views.
 */
#include "ui/http_request.hpp"

#include "engine/inputs.hpp"
#include "engine/text.hpp"

namespace veltrin::ui {

namespace {

// Only ASCII letters change case; other bytes, including UTF-8 ones, compare as they are.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Plain decimal only: a sign, spaces or hexadecimal would let two parsers
// disagree about the same header.
std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max) {
  // UINT64_MAX has 20 digits, so a longer text is refused before it is parsed.
  if (digits.size() > 20) return std::nullopt;
  const auto value = engine::parse_decimal(digits);
  if (!value || *value > max) return std::nullopt;
  return value;
}

// A port after the host: plain decimal, 1 to 5 digits, at most 65535.
std::optional<std::uint64_t> parse_port(std::string_view digits) {
  // Five digits also refuses a long run of leading zeros that the limit of 65535 alone would let
  // through.
  if (digits.size() > 5) return std::nullopt;
  return parse_decimal(digits, 65535);
}

struct Authority {
  std::string_view host;
  std::optional<std::uint64_t> port;  // nothing when none was named
};

// "host" or "host:port" with a loopback host, already lower case; nothing
// for any other host or a malformed port.
std::optional<Authority> loopback_authority(std::string_view authority) {
  // The returned host views the literal in this list, not `authority`, so it stays valid after the
  // caller's lowercased temporary is gone.
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!authority.starts_with(host)) continue;
    const std::string_view rest = authority.substr(host.size());
    if (rest.empty()) return Authority{host, std::nullopt};
    // Refuses a name that only starts like a loopback host: "localhost.example" leaves ".example"
    // and gets nothing.
    if (rest.front() != ':') return std::nullopt;
    const auto port = parse_port(rest.substr(1));
    if (!port) return std::nullopt;
    return Authority{host, port};
  }
  return std::nullopt;
}

}  // namespace

std::optional<HeadEnd> find_head_end(std::string_view received) {
  for (std::size_t lf = received.find('\n'); lf != std::string_view::npos;
       lf = received.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    // The optional CR after a line feed lets one loop find all four endings. For "GET /
    // HTTP/1.1\r\n\r\n" the LF is at 15 and the CR at 16 is skipped; the LF at 17 ends the head,
    // giving head_end 14 and body_start 18.
    if (next < received.size() && received[next] == '\r') ++next;
    if (next < received.size() && received[next] == '\n') {
      const bool cr_before = lf > 0 && received[lf - 1] == '\r';
      return HeadEnd{cr_before ? lf - 1 : lf, next + 1};
    }
  }
  return std::nullopt;
}

HeadAndBody split_head_body(std::string_view text) {
  const auto end = find_head_end(text);
  // A head that has not ended yet is returned whole, with an empty body.
  if (!end) return {text, {}};
  return {text.substr(0, end->head_end), text.substr(end->body_start)};
}

std::optional<RequestLine> parse_request_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  // A CR left before the LF would otherwise be kept on the last token.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto tokens = engine::split_whitespace(line);
  if (tokens.size() < 2) return std::nullopt;
  return RequestLine{std::string(tokens[0]), std::string(tokens[1])};
}

std::vector<std::string_view> header_values(std::string_view head, std::string_view name) {
  std::vector<std::string_view> values;
  bool first = true;
  engine::for_each_line(head, [&](std::string_view line) {
    if (first) {  // the request line
      first = false;
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // The name is trimmed before comparing, so "Host :" still matches "host".
    if (equals_ignoring_case(engine::trim(line.substr(0, colon)), name))
      values.push_back(engine::trim(line.substr(colon + 1)));
  });
  return values;
}

ContentLength content_length(std::string_view head) {
  ContentLength result;
  for (std::string_view value : header_values(head, "content-length")) {
    const auto parsed = parse_decimal(value, UINT64_MAX);
    // Repeated equal values pass, so "5" twice gives 5, while "5" then "6" is invalid. On that
    // early return `present` may already be true.
    if (!parsed || (result.present && *parsed != result.value)) {
      result.invalid = true;
      return result;
    }
    result.present = true;
    result.value = *parsed;
  }
  return result;
}

bool is_loopback_host(std::string_view value) { return loopback_authority(lowercase(value)).has_value(); }

bool is_own_origin(std::string_view value, std::uint16_t port) {
  const std::string origin = lowercase(value);
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(origin).starts_with(kScheme)) return false;
  const auto authority = loopback_authority(std::string_view(origin).substr(kScheme.size()));
  return authority && authority->port.value_or(80) == port;
}

bool is_allowed_fetch_site(std::string_view value) {
  return equals_ignoring_case(value, "same-origin") || equals_ignoring_case(value, "none");
}

bool passes_origin_check(std::string_view head, std::uint16_t port) {
  const auto hosts = header_values(head, "host");
  for (std::string_view host : hosts)
    if (!is_loopback_host(host)) return false;
  // The Origin must be the very address the browser used for us: a page on
  // another local port, or under the other loopback name, is someone else.
  for (std::string_view origin : header_values(head, "origin")) {
    if (hosts.empty() && !is_own_origin(origin, port)) return false;
    for (std::string_view host : hosts)
      if (!equals_ignoring_case(origin, "http://" + std::string(host))) return false;
  }
  for (std::string_view site : header_values(head, "sec-fetch-site"))
    if (!is_allowed_fetch_site(site)) return false;
  return true;
}

}  // namespace veltrin::ui
