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
  bool crlf = false;  // ended by CR LF CR LF (only such a head has a body)
};

// Finds the first blank line: CR LF CR LF, or a bare LF LF / LF CR LF as
// sent by hand-typed clients. Nothing while the head is still incomplete.
std::optional<HeadEnd> find_head_end(std::string_view received);

// The text before and after the first CR LF CR LF (the body is empty when
// there is none).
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

// True when `value` is one of our own origins: http, host 127.0.0.1 or
// localhost (any letter case), and `port` (no port stands for 80).
bool is_own_origin(std::string_view value, std::uint16_t port);

// True when a Host value names 127.0.0.1 or localhost on `port`.
bool is_own_host(std::string_view value, std::uint16_t port);

// The cross-site guard: false when any Origin or Host header names someone
// else. Absent headers pass (curl and scripts send no Origin).
bool passes_origin_check(std::string_view head, std::uint16_t port);

}  // namespace veltrin::ui
