#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace veltrin::testing {

// Points git at configuration inside `home` only (no user or system
// configuration), with fixed identities and dates and TZ=UTC. Idempotent.
void scrub_git_environment();

// A scratch folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A real git repository in a temporary folder, on branch `main`.
class TempRepo {
 public:
  TempRepo();
  const std::filesystem::path& path() const { return dir_.path(); }

  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;

  // Runs git in the repository; fails the current test when git exits non-zero.
  std::string git(const std::vector<std::string>& args) const;
  // Runs git and returns its exit code, whatever it is.
  int git_status_code(const std::vector<std::string>& args) const;

  // `git add -A` and a commit with `message`.
  void commit_all(const std::string& message) const;

  // Commits `base` as `file`, then makes `main` hold `ours` and branch
  // `feature` hold `theirs`, and merges feature into main, which stops on
  // a real conflict.
  void make_conflict(const std::string& file, const std::string& base,
                     const std::string& ours, const std::string& theirs) const;

 private:
  TempDir dir_;
};

}  // namespace veltrin::testing
