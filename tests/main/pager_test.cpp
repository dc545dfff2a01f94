/*
 * Tests choose_pager, which takes three optional settings in order of precedence. The first
 * setting that is present decides the result, and it yields no pager when that value is empty or
 * exactly cat.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/pager.hpp"

namespace veltrin::pager {
namespace {

// With nothing set, the result is less. A present value ends the search even when it means no
// pager, so an empty or cat value at a higher level hides every lower one.
TEST(ChoosePager, FollowsGitsOrderAndItsWaysToSayNone) {
  using S = std::optional<std::string>;
  struct Case {
    S git_pager, core_pager, pager;
    S chosen;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "less"},
      {"most", "more", "pg", "most"},
      {std::nullopt, "more", "pg", "more"},
      {std::nullopt, std::nullopt, "pg", "pg"},
      {"", "more", "pg", std::nullopt},  // set but empty: no pager, no fall-through
      {std::nullopt, "", "pg", std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
      {"cat", "more", "pg", std::nullopt},
      {std::nullopt, "cat", "pg", std::nullopt},
      {std::nullopt, std::nullopt, "cat", std::nullopt},
      {"less -S", std::nullopt, std::nullopt, "less -S"},
      {" cat", std::nullopt, std::nullopt, " cat"},  // only the exact word means none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_pager({c.git_pager, c.core_pager, c.pager}), c.chosen)
        << c.git_pager.value_or("-") << " | " << c.core_pager.value_or("-") << " | " << c.pager.value_or("-");
  }
}

}  // namespace
}  // namespace veltrin::pager
