// The HUD's request reading without a socket: where the head ends, the
// split into head and body, the request line, header values, Content-Length,
// the origin and host guard, and query_value, each against a plain reading.
//
// Input layout: bytes 0-1 are the server's port, the rest is what the
// client sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text.hpp"
#include "fuzz_support.hpp"
#include "ui/http_request.hpp"
#include "ui/hud_router.hpp"

namespace {

namespace ui = veltrin::ui;
using veltrin::engine::is_valid_utf8;

// Only ASCII A to Z are lowered; every other byte, including each byte of a multi-byte UTF-8
// character, passes through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "127.0.0.1", "localhost" or "[::1]", optionally ":" and one to five
// decimal digits no greater than 65535. The port named (80 when none), or
// nothing when the value is not such an authority.
std::optional<std::uint64_t> reference_authority(std::string_view value) {
  // The match ignores case, so "LOCALHOST" alone yields 80.
  const std::string v = lower(value);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (v == host) return 80;
    // The size bounds allow one to five digits after the colon, so "localhost:" fails here and
    // falls through to the next host. Five digits cap n at 99999, so the sum cannot overflow
    // before the 65535 test, and leading zeros pass: "[::1]:00080" names 80.
    if (v.size() > host.size() + 1 && v.size() <= host.size() + 6 && v.compare(0, host.size(), host) == 0 &&
        v[host.size()] == ':') {
      const std::string_view digits = std::string_view(v).substr(host.size() + 1);
      std::uint64_t n = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (n > 65535) return std::nullopt;
      return n;
    }
  }
  return std::nullopt;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text between the first and second '?' is searched. The first pair whose key equals name
// wins, a pair without '=' is skipped, and the value stops at its next '='. Example:
// "/x?file=a%2Fb&file=c" gives "a/b", and name "" matches a pair such as "=v".
std::optional<std::string> reference_query_value(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('?'));
  std::string_view rest = query;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      value = value.substr(0, value.find('='));
      std::string bytes;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it inside the value, so "%4" at the end
        // or "%zz" stay literal.
        if (value[i] == '%' && i + 2 < value.size() + 0 && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
          bytes.push_back(static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2])));
          i += 2;
        } else {
          bytes.push_back(value[i]);
        }
      }
      // Decoded bytes such as %FF may be invalid UTF-8, so the result goes through decode_lossy
      // before it is compared.
      return veltrin::engine::decode_lossy(bytes);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// This check runs on the raw bytes before any decoding. first is the offset of the line feed that
// ends the last head line.
void check_head_end(std::string_view received) {
  const auto end = ui::find_head_end(received);
  // The first empty line: LF LF or LF CR LF.
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i] != '\n') continue;
    if (i + 1 < received.size() && received[i + 1] == '\n') { first = i; break; }
    if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') { first = i; break; }
  }
  FUZZ_CHECK(end.has_value() == first.has_value(), "find_head_end missed or invented a blank line");
  if (!end) return;
  // The break must straddle that line feed: head_end at or before it, and body_start after it.
  FUZZ_CHECK(end->head_end <= *first && *first < end->body_start && end->body_start <= received.size(),
             "find_head_end offsets out of order");
  // "\n\n" spans two bytes and "\r\n\r\n" spans four, so a gap outside 2 to 4 would mean extra or
  // missing breaks.
  FUZZ_CHECK(end->body_start - end->head_end >= 2 && end->body_start - end->head_end <= 4,
             "head end is not one line end and one empty line");
  for (std::size_t i = end->head_end; i < end->body_start; ++i)
    FUZZ_CHECK(received[i] == '\r' || received[i] == '\n', "head end covers a non-break byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  const std::uint16_t port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view raw = veltrin::fuzz::as_text(data + 2, size - 2);
  check_head_end(raw);

  // Every later check reads this lossily decoded text, not the raw bytes.
  const std::string text = veltrin::engine::decode_lossy(raw);
  const auto [head, body] = ui::split_head_body(text);
  // A head shorter than the text means a blank line was found. Head and body must then be exactly
  // the text before head_end and the text from body_start on.
  if (head.size() != text.size()) {
    const auto end = ui::find_head_end(text);
    FUZZ_CHECK(end && text.substr(0, end->head_end) == head && text.substr(end->body_start) == body,
               "head and body do not rebuild the text");
  } else {
    FUZZ_CHECK(body.empty(), "a body without an end of head");
  }
  // The head must stop before the first blank line, so no blank line may remain inside it.
  FUZZ_CHECK(!ui::find_head_end(head), "the head holds an empty line");

  const auto line = ui::parse_request_line(head);
  if (line) {
    for (const std::string* token : {&line->method, &line->target}) {
      FUZZ_CHECK(!token->empty(), "empty request-line token");
      FUZZ_CHECK(veltrin::engine::trim(*token) == *token, "token keeps white space");
      FUZZ_CHECK(token->find('\n') == std::string::npos, "token crosses a line");
      FUZZ_CHECK(is_valid_utf8(*token), "token cut a character");
    }
  }

  // Content-Length: plain decimal values that all agree.
  const auto values = ui::header_values(head, "content-length");
  for (std::string_view v : values) FUZZ_CHECK(veltrin::engine::trim(v) == v, "header value not trimmed");
  const ui::ContentLength length = ui::content_length(head);
  bool valid = true, present = false;
  std::string first;
  for (std::string_view v : values) {
    // Twenty digits is the length of 18446744073709551615, the largest unsigned 64-bit value.
    // Equal-length digit strings compare by bytes as they do by number, so a larger 20-digit value
    // is invalid.
    const bool digits = !v.empty() && v.size() <= 20 && v.find_first_not_of("0123456789") == std::string_view::npos;
    // Leading zeros are stripped before values are compared, so "007" and "7" agree. "0" and "000"
    // both become empty and agree with each other.
    std::string norm(v.substr(std::min(v.find_first_not_of('0'), v.size())));
    if (digits && norm.size() == 20 && norm > "18446744073709551615") valid = false;
    if (!digits || (present && norm != first)) valid = false;
    if (!present) first = norm;
    present = true;
  }
  FUZZ_CHECK(length.invalid == !valid, "Content-Length validity misjudged");
  // Presence is compared only for valid values, because an invalid header says nothing about
  // presence here.
  if (valid) FUZZ_CHECK(length.present == present, "Content-Length presence misjudged");

  // The guard: every Host a loopback authority, every Origin "http://" and
  // the Host (our own origin on our port without a Host), every
  // Sec-Fetch-Site same-origin or none.
  bool ours = true;
  // With no Host, Origin or Sec-Fetch-Site header, ours stays true and the request must pass the
  // guard.
  const auto hosts = ui::header_values(head, "host");
  for (std::string_view v : hosts) {
    const bool loopback = reference_authority(v).has_value();
    FUZZ_CHECK(ui::is_loopback_host(v) == loopback, "is_loopback_host misjudged");
    ours = ours && loopback;
  }
  for (std::string_view v : ui::header_values(head, "origin")) {
    const std::string lv = lower(v);
    const bool own = lv.rfind("http://", 0) == 0 && reference_authority(std::string_view(lv).substr(7)) == port;
    FUZZ_CHECK(ui::is_own_origin(v, port) == own, "is_own_origin misjudged");
    if (hosts.empty()) ours = ours && own;
    for (std::string_view h : hosts) ours = ours && lv == "http://" + lower(h);
  }
  for (std::string_view v : ui::header_values(head, "sec-fetch-site")) {
    const bool allowed = lower(v) == "same-origin" || lower(v) == "none";
    FUZZ_CHECK(ui::is_allowed_fetch_site(v) == allowed, "is_allowed_fetch_site misjudged");
    ours = ours && allowed;
  }
  FUZZ_CHECK(ui::passes_origin_check(head, port) == ours, "passes_origin_check misjudged");

  // query_value on the target, and on the raw text as a target.
  for (std::string_view target : {line ? std::string_view(line->target) : std::string_view(), std::string_view(text)}) {
    for (std::string_view name : {"file", "", "a"}) {
      // The empty view stands in when no request line parsed, and the reference must then agree
      // that there is no value.
      const auto got = ui::query_value(target, name);
      FUZZ_CHECK(got == reference_query_value(target, name), "query_value differs from the plain reading");
      if (got) FUZZ_CHECK(is_valid_utf8(*got), "query_value gave invalid UTF-8");
    }
  }
  return 0;
}
