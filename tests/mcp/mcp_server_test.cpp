/*
 * Checks handle_mcp_line one input line at a time against exact answer strings: the catalogue
 * answers from wire_lines, method-not-found errors built by method_not_found, or std::nullopt when
 * a line must get no answer. Most tests are tables of LineCase run through check_cases, which
 * traces each case by name. The groups cover fixed answers, framing (blank, malformed and too-deep
 * lines), how ids are echoed, how the method is chosen, notifications, and tools/call without a
 * usable tool name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_server.hpp"
#include "wire_lines.hpp"

namespace veltrin::mcp {
namespace {

using testing::kInitializeAnswer;
using testing::kToolsListAnswer;

// Nothing in this file reaches a tool, so no repository is needed.
const engine::RepoEngine kNoRepo{"/nonexistent-veltrin-root"};

// Passes the shared kNoRepo so each case only has to give the line.
std::optional<std::string> answer(std::string_view line) { return handle_mcp_line(line, kNoRepo); }

// Builds the exact error line for an unknown method, with keys in sorted order (error, id,
// jsonrpc). id is spliced in as raw JSON text, so callers pass "null", "1" or a quoted string such
// as R"("r-9")". method is spliced unescaped, so callers must pass it already escaped.
std::string method_not_found(std::string_view id, std::string_view method) {
  return R"({"error":{"code":-32601,"message":"Method not found: )" + std::string(method) +
         R"("},"id":)" + std::string(id) + R"(,"jsonrpc":"2.0"})";
}

// Gives a value nested exactly levels deep, e.g. nested_arrays(3) is "[[[]]]".
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct LineCase {
  const char* name;
  std::string line;
  // std::nullopt when the line must be dropped with no answer.
  std::optional<std::string> expected;
};

void check_cases(const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_EQ rather than ASSERT_EQ, so one failing case does not hide the cases after it.
    EXPECT_EQ(answer(c.line), c.expected);
  }
}

TEST(McpWire, CatalogueAnswersAreByteExact) {
  // The initialize answer ignores params entirely, even an array. tools/list is answered before
  // any initialize and ignores a cursor.
  check_cases({
      {"initialize", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       kInitializeAnswer},
      {"initialize again, other params", R"({"method":"initialize","id":1,"params":[1,2]})", kInitializeAnswer},
      {"tools/list before initialize", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", kToolsListAnswer},
      {"tools/list with a cursor", R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})",
       kToolsListAnswer},
  });
}

TEST(McpWire, ToolsListAnswersDifferOnlyInId) {
  std::string other = kToolsListAnswer;
  // "id":2 is 6 characters. Swapping it for a string id and getting a match shows that the id is
  // the only part of the answer taken from the request.
  other.replace(other.find("\"id\":2"), 6, "\"id\":\"two\"");
  EXPECT_EQ(answer(R"({"id":"two","method":"tools/list"})"), other);
}

TEST(McpWire, PingGetsAnEmptyResult) {
  // The answer keys come out sorted (id, jsonrpc, result), not in the order the request gave them.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"), R"({"id":7,"jsonrpc":"2.0","result":{}})");
}

TEST(McpFraming, BlankLinesAreSkippedAndLineEndsRemoved) {
  // Lines holding only white space, including Unicode spaces, get no answer. A trailing LF, CR LF
  // or lone CR, and JSON white space around the value, still leave the request answered.
  check_cases({
      {"empty", "", std::nullopt},
      {"line feed only", "\n", std::nullopt},
      {"CR LF only", "\r\n", std::nullopt},
      {"spaces and tabs", " \t  \n", std::nullopt},
      {"Unicode white space (NBSP, ideographic space)", "\u00A0\u3000\n", std::nullopt},
      {"CR LF after a request", std::string(R"({"id":1,"method":"initialize"})") + "\r\n", kInitializeAnswer},
      {"LF after a request", std::string(R"({"id":1,"method":"initialize"})") + "\n", kInitializeAnswer},
      {"JSON white space around the value", " \t{\"id\":1,\"method\":\"initialize\"} \r", kInitializeAnswer},
  });
}

TEST(McpFraming, UnusableLinesAreDroppedWithoutAnswer) {
  // A line must hold exactly one strict JSON value: no second value, trailing text, comment,
  // trailing comma or byte order mark, no number beyond double range such as 1e400, and strings
  // need valid UTF-8 with no raw control characters.
  check_cases({
      {"lone opening brace", "{", std::nullopt},
      {"two objects", "{}{}", std::nullopt},
      {"two requests", R"({"id":1,"method":"initialize"} {"id":2,"method":"initialize"})", std::nullopt},
      {"trailing garbage", R"({"id":1,"method":"initialize"} x)", std::nullopt},
      {"trailing comma", R"({"id":1,"method":"initialize",})", std::nullopt},
      {"comment", R"({"id":1,"method":"initialize"} // hi)", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"initialize\"}", std::nullopt},
      {"number out of double range", R"({"id":1e400,"method":"initialize"})", std::nullopt},
      {"invalid UTF-8 inside a string", "{\"id\":\"\xC3\x28\",\"method\":\"initialize\"}", std::nullopt},
      {"raw control character in a string", "{\"id\":\"a\x01\",\"method\":\"initialize\"}", std::nullopt},
      {"bare word", "initialize", std::nullopt},
  });
}

TEST(McpFraming, NestingLimitIs127Levels) {
  // The limit counts the top-level value. 127 nested arrays are answered as a non-object message
  // and 128 are dropped. Inside a request the object itself is one level, so an id of 126 arrays
  // is echoed back and 127 drops the line. 10,000-deep input, closed or unclosed, is dropped.
  check_cases({
      {"127 levels as a message", nested_arrays(127), method_not_found("null", "")},
      {"128 levels as a message", nested_arrays(128), std::nullopt},
      {"127 levels counting the request object",
       R"({"method":"x","id":)" + nested_arrays(126) + "}", method_not_found(nested_arrays(126), "x")},
      {"128 levels counting the request object", R"({"method":"x","id":)" + nested_arrays(127) + "}",
       std::nullopt},
      {"10,000 arrays", nested_arrays(10'000), std::nullopt},
      {"10,000 objects", [] {
         // Builds {"a":{"a":...1}...} with 10,000 objects around a single 1.
         std::string s;
         for (int i = 0; i < 10'000; ++i) s += R"({"a":)";
         s += "1" + std::string(10'000, '}');
         return s;
       }(),
       std::nullopt},
      {"10,000 unclosed arrays", std::string(10'000, '['), std::nullopt},
  });
  // The next request after a deep one is answered normally.
  EXPECT_EQ(answer(R"({"id":1,"method":"initialize"})"), kInitializeAnswer);
}

TEST(McpIds, IdComesBackAsTheSameJsonValue) {
  struct IdCase {
    const char* written;
    const char* echoed;
  };
  const std::vector<IdCase> cases = {
      {"1", "1"},
      {"0", "0"},
      {"-1", "-1"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"2.5E-3", "0.0025"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"null", "null"},
      {"true", "true"},
      {R"("abc")", R"("abc")"},
      {R"("")", R"("")"},
      {R"("a\u0001\/\u00e9\n")", "\"a\\u0001/\u00e9\\n\""},
      {R"([3, "x", null])", R"([3,"x",null])"},
      {R"({"z": 1, "a": {"y": true, "b": []}})", R"({"a":{"b":[],"y":true},"z":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Each id goes into an unknown-method request, so the error answer echoes it back.
    EXPECT_EQ(answer(std::string(R"({"method":"nope","id":)") + c.written + "}"), method_not_found(c.echoed, "nope"));
  }
}

TEST(McpDispatch, MethodSelectionIsExact) {
  check_cases({
      {"capitalised initialize", R"({"id":1,"method":"Initialize"})", method_not_found("1", "Initialize")},
      {"unknown method with string id", R"({"id":"r-9","method":"resources/list"})",
       method_not_found(R"("r-9")", "resources/list")},
      {"method is a number", R"({"id":3,"method":5})", method_not_found("3", "")},
      {"method is null", R"({"id":3,"method":null})", method_not_found("3", "")},
      {"method missing", R"({"id":3})", method_not_found("3", "")},
      {"duplicate method: last wins", R"({"id":1,"method":"bogus","method":"initialize"})", kInitializeAnswer},
      {"duplicate id: last wins", R"({"id":9,"method":"initialize","id":1})", kInitializeAnswer},
      {"method text is escaped", R"({"id":1,"method":"a\"b\\c\u0001\u007f/\u00e9"})",
       method_not_found("1", "a\\\"b\\\\c\\u0001\x7f/\u00e9")},
  });
}

TEST(McpDispatch, NonObjectMessagesGetNullIdAndEmptyMethod) {
  // Any top-level value that is not an object, even an array wrapping a valid request, is answered
  // as a request with id null and empty method.
  check_cases({
      {"empty array", "[]", method_not_found("null", "")},
      {"array holding a request", R"([{"id":1,"method":"initialize"}])", method_not_found("null", "")},
      {"string", R"("initialize")", method_not_found("null", "")},
      {"number", "5", method_not_found("null", "")},
      {"null", "null", method_not_found("null", "")},
      {"boolean", "false", method_not_found("null", "")},
  });
}

TEST(McpDispatch, NotificationsGetNoAnswer) {
  // Only the presence of the id key decides. Without it, even a known method gets no answer. An id
  // of null still makes a request.
  check_cases({
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"initialize without id", R"({"method":"initialize"})", std::nullopt},
      {"unknown method without id", R"({"method":"nope"})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"id present but null is a request", R"({"id":null,"method":"nope"})", method_not_found("null", "nope")},
  });
}

TEST(McpDispatch, ToolsCallWithoutUsableNameIsToolNotFound) {
  // Same error code as method_not_found, but the message names the tool and the id is fixed at 4
  // to match every case below.
  auto tool_not_found = [](std::string_view name) {
    return R"({"error":{"code":-32601,"message":"Tool not found: )" + std::string(name) +
           R"("},"id":4,"jsonrpc":"2.0"})";
  };
  check_cases({
      {"no params", R"({"id":4,"method":"tools/call"})", tool_not_found("")},
      {"params not an object", R"({"id":4,"method":"tools/call","params":["git_status"]})", tool_not_found("")},
      {"name not a string", R"({"id":4,"method":"tools/call","params":{"name":7}})", tool_not_found("")},
      {"unknown name", R"({"id":4,"method":"tools/call","params":{"name":"git_push"}})", tool_not_found("git_push")},
      {"name is case-sensitive", R"({"id":4,"method":"tools/call","params":{"name":"GIT_STATUS"}})",
       tool_not_found("GIT_STATUS")},
  });
}

}  // namespace
}  // namespace veltrin::mcp
