// Inputs found by fuzzing the message handler (tests/fuzz/mcp_fuzz.cpp).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/mcp_server.hpp"

namespace veltrin::mcp {
namespace {

const engine::RepoEngine kNoRepo{"/nonexistent-veltrin-root"};

std::string with_nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

// A NUL byte is never part of JSON text (inside a string it must be written
// \u0000), so a line holding one is not exactly one JSON value and is
// dropped, whatever comes before the NUL. The JSON reader stops at a NUL as
// if the text ended there, which must not let the text after it through.
TEST(McpLineRegression, LineWithNulByteIsNeverAnswered) {
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"valid request, NUL, garbage", with_nul(R"({"id":1,"method":"ping"})", "garbage")},
      {"valid request, NUL, second request", with_nul(R"({"id":1,"method":"initialize"})", R"({"id":2,"method":"tools/list"})")},
      {"empty array then NUL padding", with_nul("[]", std::string(20, '\0'))},
      {"NUL then deep nesting", with_nul("[]", std::string(200, '['))},
      {"NUL at the end only", with_nul(R"({"id":3,"method":"ping"})", "") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle_mcp_line(c.line, kNoRepo), std::nullopt);
    EXPECT_FALSE(parse_message(c.line.substr(0, c.line.find('\n'))).has_value());
  }
  // The escaped form inside a string is fine.
  EXPECT_TRUE(handle_mcp_line(R"({"id":"\u0000","method":"ping"})", kNoRepo).has_value());
}

}  // namespace
}  // namespace veltrin::mcp
