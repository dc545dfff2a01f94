#include <gtest/gtest.h>

#include "ui/http_request.hpp"

namespace veltrin::ui {
namespace {

TEST(FindHeadEnd, FindsTheFirstEmptyLineWhateverEndsTheLines) {
  struct Case {
    std::string received;
    bool complete;
    std::size_t head_end, body_start;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x", false, 0, 0},
      {"GET / HTTP/1.1\r\n", false, 0, 0},
      {"GET / HTTP/1.1\r\n\r", false, 0, 0},
      {"GET / HTTP/1.1\n", false, 0, 0},
      {"GET / HTTP/1.1\r\n\r\n", true, 14, 18},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody\r\n\r\n", true, 20, 24},
      {"GET / HTTP/1.1\n\n", true, 14, 16},
      {"GET / HTTP/1.1\nA: b\n\n{}", true, 19, 21},
      {"GET / HTTP/1.1\n\r\n", true, 14, 17},
      {"GET / HTTP/1.1\r\n\n", true, 14, 17},
      {"GET / HTTP/1.1\r\nA: b\n\r\nX", true, 20, 23},
      {"A\r\r\nB", false, 0, 0},  // a carriage return alone ends no line
      {"\r\n\r\n", true, 0, 4},
      {"\n\n", true, 0, 2},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto end = find_head_end(c.received);
    ASSERT_EQ(end.has_value(), c.complete) << c.received;
    if (!end) continue;
    EXPECT_EQ(end->head_end, c.head_end) << c.received;
    EXPECT_EQ(end->body_start, c.body_start) << c.received;
  }
}

// One end-of-head rule for reading and for splitting: a head ended by bare
// line feeds keeps its body (it used to be dropped, and the stage route's
// default "." then staged everything).
TEST(SplitHeadBody, SplitsAtTheEndOfTheHeadInEveryLineEndStyle) {
  struct Case {
    std::string text, head, body;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\r\n\r\n{\"x\":1}", "GET / HTTP/1.1\r\nA: b", "{\"x\":1}"},
      {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1", ""},
      {"POST / HTTP/1.1\n\n{\"x\":1}", "POST / HTTP/1.1", "{\"x\":1}"},
      {"POST / HTTP/1.1\nContent-Length: 12\n\n{\"file\":7}", "POST / HTTP/1.1\nContent-Length: 12", "{\"file\":7}"},
      {"POST / HTTP/1.1\r\nA: b\n\n{}", "POST / HTTP/1.1\r\nA: b", "{}"},
      {"A\r\n\r\nB\r\n\r\nC", "A", "B\r\n\r\nC"},
      {"A\nB", "A\nB", ""},  // no end of head yet: all head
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

// Any port, or none: `ssh -L 8080:localhost:5050` makes the browser send
// Host: localhost:8080. Only the loopback names pass; anything else is what
// a DNS-rebinding page sends.
TEST(LoopbackHost, LoopbackNamesWithAnyPortPass) {
  struct Case {
    std::string value;
    bool passes;
  };
  const Case cases[] = {
      {"127.0.0.1:5050", true},
      {"localhost:5050", true},
      {"LOCALHOST:8080", true},
      {"[::1]:8080", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"[::1]", true},
      {"localhost:0", true},
      {"localhost:65535", true},
      {"localhost:05050", true},
      {"localhost:65536", false},
      {"localhost:123456", false},
      {"localhost:", false},
      {"localhost:5050x", false},
      {"localhost:-1", false},
      {"localhost:+80", false},
      {"localhost.:5050", false},
      {"localhost.evil.example:5050", false},
      {"127.0.0.1.evil.example", false},
      {"evil.example:5050", false},
      {"127.0.0.2:5050", false},
      {"0.0.0.0:5050", false},
      {"[::1]5050", false},
      {"[0:0:0:0:0:0:0:1]:5050", false},
      {"::1", false},
      {"user@localhost:5050", false},
      {"localhost:5050 x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.value), c.passes) << c.value;
}

// Browsers send Sec-Fetch-Site on every request, GETs and images included,
// and no page can forge it: only our own page and the user pass.
TEST(FetchSite, OnlySameOriginAndNonePass) {
  struct Case {
    std::string value;
    bool passes;
  };
  const Case cases[] = {
      {"same-origin", true}, {"none", true},        {"Same-Origin", true}, {"cross-site", false},
      {"same-site", false},  {"CROSS-SITE", false}, {"", false},           {"same-origin, none", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_fetch_site(c.value), c.passes) << c.value;
}

TEST(OriginCheck, HostsOriginsAndFetchSitesTogether) {
  struct Case {
    std::string headers;
    std::uint16_t port;
    bool passes;
  };
  const Case cases[] = {
      {"", 5050, true},  // curl and scripts send none of them
      {"Host: 127.0.0.1:5050", 5050, true},
      {"Host: localhost:8080", 5050, true},  // a forwarded port
      {"Host: localhost", 5050, true},
      {"Host: [::1]:8080", 5050, true},
      {"Host: evil.example:5050", 5050, false},  // DNS rebinding
      {"Host: ", 5050, false},
      {"Host: localhost:5050\r\nHost: evil.example", 5050, false},
      // An Origin must be the very address the browser used.
      {"Origin: http://localhost:8080\r\nHost: localhost:8080", 5050, true},
      {"Origin: HTTP://LocalHost:8080\r\nHost: localhost:8080", 5050, true},
      {"Origin: http://[::1]:8080\r\nHost: [::1]:8080", 5050, true},
      {"Origin: http://localhost\r\nHost: localhost", 5050, true},
      {"Origin: http://localhost:5050\r\nHost: localhost:8080", 5050, false},
      {"Origin: http://127.0.0.1:5051\r\nHost: 127.0.0.1:5050", 5050, false},  // another local port
      {"Origin: http://localhost:5050\r\nHost: 127.0.0.1:5050", 5050, false},  // the other name
      {"Origin: https://localhost:5050\r\nHost: localhost:5050", 5050, false},
      {"Origin: http://localhost:5050/\r\nHost: localhost:5050", 5050, false},
      {"Origin: null\r\nHost: localhost:5050", 5050, false},
      {"Origin: http://localhost:5050\r\nOrigin: http://evil.example\r\nHost: localhost:5050", 5050, false},
      {"Origin: http://evil.example:5050\r\nHost: evil.example:5050", 5050, false},
      // Without a Host, only our own origins on our own port.
      {"Origin: http://localhost:5050", 5050, true},
      {"Origin: http://127.0.0.1:5050", 5050, true},
      {"Origin: http://[::1]:5050", 5050, true},
      {"Origin: http://localhost", 80, true},
      {"Origin: http://localhost:5051", 5050, false},
      {"Origin: http://evil.example", 5050, false},
      // Sec-Fetch-Site on top of a good Host and Origin.
      {"Host: localhost:5050\r\nSec-Fetch-Site: same-origin", 5050, true},
      {"Host: localhost:5050\r\nSec-Fetch-Site: none", 5050, true},
      {"Host: localhost:5050\r\nSec-Fetch-Site: cross-site", 5050, false},
      {"Host: localhost:5050\r\nSec-Fetch-Site: same-site", 5050, false},
      {"Origin: http://localhost:5050\r\nHost: localhost:5050\r\nSec-Fetch-Site: same-site", 5050, false},
      {"Host: localhost:5050\r\nSec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site", 5050, false},
      // Bare line feeds in the head are header lines like any other.
      {"Host: evil.example\nX: y", 5050, false},
  };
  for (const auto& c : cases) {
    const std::string head = "GET /api/status HTTP/1.1" + (c.headers.empty() ? "" : "\r\n" + c.headers);
    EXPECT_EQ(passes_origin_check(head, c.port), c.passes) << c.headers << " port " << c.port;
  }
}

}  // namespace
}  // namespace veltrin::ui
