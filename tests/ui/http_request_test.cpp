#include <gtest/gtest.h>

#include "ui/http_request.hpp"

namespace veltrin::ui {
namespace {

TEST(FindHeadEnd, FindsTheFirstBlankLineInEveryLineEndStyle) {
  struct Case {
    std::string received;
    bool complete;
    std::size_t head_end, body_start;
    bool crlf;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x", false, 0, 0, false},
      {"GET / HTTP/1.1\r\n", false, 0, 0, false},
      {"GET / HTTP/1.1\r\n\r", false, 0, 0, false},
      {"GET / HTTP/1.1\r\n\r\n", true, 14, 18, true},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody\r\n\r\n", true, 20, 24, true},
      {"GET / HTTP/1.1\n\n", true, 14, 16, false},
      {"GET / HTTP/1.1\n\r\n", true, 14, 17, false},
      {"\r\n\r\n", true, 0, 4, true},
      {"", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto end = find_head_end(c.received);
    ASSERT_EQ(end.has_value(), c.complete) << c.received;
    if (!end) continue;
    EXPECT_EQ(end->head_end, c.head_end) << c.received;
    EXPECT_EQ(end->body_start, c.body_start) << c.received;
    EXPECT_EQ(end->crlf, c.crlf) << c.received;
  }
}

TEST(SplitHeadBody, SplitsAtTheFirstCrLfCrLfOnly) {
  struct Case {
    std::string text, head, body;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\r\n\r\n{\"x\":1}", "GET / HTTP/1.1\r\nA: b", "{\"x\":1}"},
      {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1", ""},
      {"POST / HTTP/1.1\n\n{\"x\":1}", "POST / HTTP/1.1\n\n{\"x\":1}", ""},  // bare LF: no body
      {"A\r\n\r\nB\r\n\r\nC", "A", "B\r\n\r\nC"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto split = split_head_body(c.text);
    EXPECT_EQ(split.head, c.head) << c.text;
    EXPECT_EQ(split.body, c.body) << c.text;
  }
}

TEST(ParseRequestLine, TakesTheFirstTwoWhiteSpaceSeparatedTokens) {
  struct Case {
    std::string head;
    bool ok;
    std::string method, target;
  };
  const Case cases[] = {
      {"GET /api/status HTTP/1.1\r\nHost: x", true, "GET", "/api/status"},
      {"GET /api/status", true, "GET", "/api/status"},  // two tokens are enough
      {"  get\t/x   HTTP/1.1 extra\r", true, "get", "/x"},
      {"GET\xC2\xA0/nbsp", true, "GET", "/nbsp"},          // U+00A0 is white space
      {"GET\xE3\x80\x80/wide", true, "GET", "/wide"},      // U+3000 too
      {"GET /a?b=c%20d HTTP/1.1", true, "GET", "/a?b=c%20d"},  // target kept as sent
      {"GET\n/second-line", false, "", ""},
      {"GET", false, "", ""},
      {"   ", false, "", ""},
      {"", false, "", ""},
      {"\r\nGET / HTTP/1.1", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto line = parse_request_line(c.head);
    ASSERT_EQ(line.has_value(), c.ok) << c.head;
    if (!line) continue;
    EXPECT_EQ(line->method, c.method);
    EXPECT_EQ(line->target, c.target);
  }
}

TEST(HeaderValues, MatchesNamesWithoutCaseAndTrimsValues) {
  const std::string head =
      "GET / HTTP/1.1\r\n"
      "Host:  localhost:5050 \r\n"
      "no colon here\r\n"
      "HOST:127.0.0.1:5050\r\n"
      "X-Host: not-this\r\n"
      " origin : http://localhost:5050";
  const auto hosts = header_values(head, "host");
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0], "localhost:5050");
  EXPECT_EQ(hosts[1], "127.0.0.1:5050");
  const auto origins = header_values(head, "Origin");
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(origins[0], "http://localhost:5050");
  // The request line is never a header, even when it looks like one.
  EXPECT_TRUE(header_values("Host: evil.example\r\nA: b", "host").empty());
}

TEST(ContentLength, AcceptsPlainDecimalOnly) {
  struct Case {
    std::string head;
    bool present, invalid;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1", false, false, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 12", true, false, 12},
      {"POST / HTTP/1.1\r\ncontent-length:0", true, false, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7", true, false, 7},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 8", true, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: -1", false, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: +1", false, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 0x10", false, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2", false, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: ", false, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", false, true, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615", true, false, UINT64_MAX},
  };
  for (const auto& c : cases) {
    const auto length = content_length(c.head);
    EXPECT_EQ(length.invalid, c.invalid) << c.head;
    if (c.invalid) continue;
    EXPECT_EQ(length.present, c.present) << c.head;
    EXPECT_EQ(length.value, c.value) << c.head;
  }
}

TEST(OriginCheck, OnlyOurOwnOriginsAndHostsPass) {
  struct Case {
    std::string headers;
    std::uint16_t port;
    bool passes;
  };
  const Case cases[] = {
      {"", 5050, true},  // curl and scripts send neither
      {"Host: 127.0.0.1:5050", 5050, true},
      {"Host: localhost:5050", 5050, true},
      {"Host: LOCALHOST:5050", 5050, true},
      {"Host: localhost", 80, true},  // no port stands for 80
      {"Host: localhost", 5050, false},
      {"Host: localhost:5051", 5050, false},
      {"Host: localhost:", 5050, false},
      {"Host: localhost:05050", 5050, true},
      {"Host: localhost:5050x", 5050, false},
      {"Host: evil.example:5050", 5050, false},  // DNS rebinding
      {"Host: localhost.:5050", 5050, false},
      {"Host: [::1]:5050", 5050, false},
      {"Host: 127.0.0.2:5050", 5050, false},
      {"Host: ", 5050, false},
      {"Origin: http://localhost:5050\r\nHost: localhost:5050", 5050, true},
      {"Origin: http://127.0.0.1:5050", 5050, true},
      {"Origin: HTTP://LocalHost:5050", 5050, true},
      {"Origin: http://localhost", 80, true},
      {"Origin: http://localhost:5050/", 5050, false},
      {"Origin: https://localhost:5050", 5050, false},
      {"Origin: http://evil.example", 5050, false},
      {"Origin: http://localhost.evil.example:5050", 5050, false},
      {"Origin: null", 5050, false},
      {"Origin: http://localhost:5050\r\nOrigin: http://evil.example", 5050, false},
      {"Host: localhost:5050\r\nHost: evil.example", 5050, false},
      {"Origin: http://localhost:5050\r\nHost: evil.example:5050", 5050, false},
  };
  for (const auto& c : cases) {
    const std::string head = "GET /api/status HTTP/1.1" + (c.headers.empty() ? "" : "\r\n" + c.headers);
    EXPECT_EQ(passes_origin_check(head, c.port), c.passes) << c.headers << " port " << c.port;
  }
}

}  // namespace
}  // namespace veltrin::ui
