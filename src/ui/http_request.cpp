#include "ui/http_request.hpp"

#include "engine/text.hpp"

namespace veltrin::ui {

namespace {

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
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// "host" or "host:port", already lower case. Only the two loopback names
// count: anything else (another name, an IPv6 literal, a trailing dot) is
// what a DNS-rebinding page would send.
bool is_own_authority(std::string_view authority, std::uint16_t port) {
  std::string_view host = authority;
  std::uint64_t named_port = 80;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const auto parsed = parse_decimal(authority.substr(colon + 1), 65535);
    if (!parsed) return false;
    named_port = *parsed;
  }
  return (host == "127.0.0.1" || host == "localhost") && named_port == port;
}

}  // namespace

std::optional<HeadEnd> find_head_end(std::string_view received) {
  for (std::size_t lf = received.find('\n'); lf != std::string_view::npos;
       lf = received.find('\n', lf + 1)) {
    if (lf + 1 < received.size() && received[lf + 1] == '\n') return HeadEnd{lf, lf + 2, false};
    if (lf + 2 < received.size() && received[lf + 1] == '\r' && received[lf + 2] == '\n') {
      const bool crlf = lf > 0 && received[lf - 1] == '\r';
      return HeadEnd{crlf ? lf - 1 : lf, lf + 3, crlf};
    }
  }
  return std::nullopt;
}

HeadAndBody split_head_body(std::string_view text) {
  const auto blank = text.find("\r\n\r\n");
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 4)};
}

std::optional<RequestLine> parse_request_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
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
    if (equals_ignoring_case(engine::trim(line.substr(0, colon)), name))
      values.push_back(engine::trim(line.substr(colon + 1)));
  });
  return values;
}

ContentLength content_length(std::string_view head) {
  ContentLength result;
  for (std::string_view value : header_values(head, "content-length")) {
    const auto parsed = parse_decimal(value, UINT64_MAX);
    if (!parsed || (result.present && *parsed != result.value)) {
      result.invalid = true;
      return result;
    }
    result.present = true;
    result.value = *parsed;
  }
  return result;
}

bool is_own_origin(std::string_view value, std::uint16_t port) {
  const std::string origin = lowercase(value);
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(origin).starts_with(kScheme)) return false;
  return is_own_authority(std::string_view(origin).substr(kScheme.size()), port);
}

bool is_own_host(std::string_view value, std::uint16_t port) {
  return is_own_authority(lowercase(value), port);
}

bool passes_origin_check(std::string_view head, std::uint16_t port) {
  for (std::string_view origin : header_values(head, "origin"))
    if (!is_own_origin(origin, port)) return false;
  for (std::string_view host : header_values(head, "host"))
    if (!is_own_host(host, port)) return false;
  return true;
}

}  // namespace veltrin::ui
