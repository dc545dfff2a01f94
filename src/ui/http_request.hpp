#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pure pieces of reading one HTTP request: no socket, so they can be tested
// and fuzzed on literal bytes.
namespace veltrin::ui {

inline constexpr std::size_t kMaxHeadBytes = 8192;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// Where the head of a partly received request ends: `head_end` is the length
// of the head proper, `body_start` the offset of the first body byte.
struct HeadEnd {
  std::size_t head_end = 0;
  std::size_t body_start = 0;
};

// The one end-of-head rule: the first empty line, where a line ends at a
// line feed with or without a carriage return before it (CR LF CR LF, LF LF,
// LF CR LF or CR LF LF). Nothing while the head is still incomplete.
std::optional<HeadEnd> find_head_end(std::string_view received);

// The text before and after the end of the head (the whole text and an
// empty body when the head has not ended).
struct HeadAndBody {
  std::string_view head;
  std::string_view body;
};
HeadAndBody split_head_body(std::string_view text);

// Method and target: the first two tokens of the first line of `head`,
// split at Unicode White_Space. Nothing with fewer than two tokens.
struct RequestLine {
  std::string method;
  std::string target;
};
std::optional<RequestLine> parse_request_line(std::string_view head);

// Every value of the header `name` (compared without letter case) among the
// lines after the request line, trimmed of white space, in order.
std::vector<std::string_view> header_values(std::string_view head, std::string_view name);

// What the Content-Length headers ask for. Absent when there is none;
// `invalid` when a value is not plain decimal or two values disagree.
struct ContentLength {
  bool present = false;
  bool invalid = false;
  std::uint64_t value = 0;
};
ContentLength content_length(std::string_view head);

// True when a Host value names a loopback host (127.0.0.1, localhost or
// [::1], any letter case) with any port or none: a forwarded port reaches
// us under another number. Any other name is what a DNS-rebinding page
// would send.
bool is_loopback_host(std::string_view value);

// True when `value` is an origin of ours on `port`: http, a loopback host,
// that port (no port stands for 80). Used when a request names no Host.
bool is_own_origin(std::string_view value, std::uint16_t port);

// True when a Sec-Fetch-Site value says the request came from our own page
// ("same-origin") or from the user ("none"). Browsers send it on every
// request, GETs included, and pages cannot forge it.
bool is_allowed_fetch_site(std::string_view value);

// The cross-site guard: every Host is a loopback host; every Origin equals
// "http://" and the Host (our own origin on `port` when there is no Host);
// every Sec-Fetch-Site is allowed. Absent headers pass (curl and scripts
// send no Origin and no Sec-Fetch-Site).
bool passes_origin_check(std::string_view head, std::uint16_t port);

}  // namespace veltrin::ui
