// Inputs found by fuzzing the router (tests/fuzz/router_fuzz.cpp).

#include <gtest/gtest.h>

#include <string>

#include "support/temp_repo.hpp"
#include "ui/hud_router.hpp"

namespace veltrin::ui {
namespace {

// A body is one JSON value and nothing else. The JSON reader treats a NUL
// byte as the end of its input, so text after a NUL would otherwise be
// ignored and the part before it acted upon: a body that is not JSON must
// take the route's defaults (for commit: an empty message, refused with 400
// before git runs).
TEST(HudRouterRegression, BodyWithNulByteTakesTheDefaults) {
  testing::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  const engine::RepoEngine engine{repo.path()};

  const std::string bodies[] = {
      std::string(R"({"message":"sneaked in"})") + std::string(1, '\0') + "not json",
      std::string(R"({"message":"sneaked in"})") + std::string(1, '\0'),
  };
  for (const auto& body : bodies) {
    const HudResponse r = route_hud_request(RequestHead{"POST", "/api/commit", body}, engine);
    EXPECT_EQ(r.status_text, "400 Bad Request");
    EXPECT_EQ(r.body, R"({"error":"Commit message cannot be empty"})");
  }
  // Nothing was committed: the change is still staged.
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
}

}  // namespace
}  // namespace veltrin::ui
