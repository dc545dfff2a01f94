// Found by the soak (bench/soak.sh): with the dashboard polling status, a
// stage or commit from the same dashboard, or from the MCP server on the
// same repository, failed now and then with "git add failed" or "Commit
// failed: fatal: Unable to create '.../.git/index.lock': File exists".
// Plain `git status` refreshes the index's cached file times and writes the
// index back under its lock; a read-only status must not take that lock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StatusRegression, StatusNeverRewritesTheIndex) {
  testing::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "two\n");
  repo.commit_all("first");
  // Same content, new modification time: the index's cached stat data is
  // stale, which is exactly when plain `git status` takes the lock and
  // writes the index back.
  for (const char* name : {"a.txt", "b.txt"}) {
    const auto path = repo.path() / name;
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(24));
  }
  const auto index = repo.path() / ".git" / "index";
  const std::string before = read_bytes(index);
  const auto stamp = std::filesystem::last_write_time(index);

  for (int i = 0; i < 3; ++i) {
    auto status = get_status(RepoEngine{repo.path()});
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_TRUE(status->unstaged.empty());
  }
  EXPECT_EQ(read_bytes(index), before);
  EXPECT_EQ(std::filesystem::last_write_time(index), stamp);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index.lock"));
}

}  // namespace
}  // namespace veltrin::engine
