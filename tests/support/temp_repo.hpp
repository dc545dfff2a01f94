#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

// Skips the current test on Windows with `reason`: for behaviour that
// exists only on POSIX systems (FIFOs, symbolic links, permission bits,
// signals, descriptors) or tests that drive a POSIX shell as the child.
#ifdef _WIN32
#define VELTRIN_POSIX_ONLY(reason) GTEST_SKIP() << (reason)
#else
#define VELTRIN_POSIX_ONLY(reason) static_cast<void>(0)
#endif

namespace veltrin::testing {

// Sets or removes one variable of our own environment, which the programs
// we start inherit (on Windows through the UTF-16 environment).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The veltrin-git program the tests run: VELTRIN_BIN when set (a wrapper
// for a cross build), else the one this build made. On Windows always the
// veltrin-git.exe beside the test program.
std::string veltrin_binary();

// `path` as find_repository_root gives a root: the platform's canonical
// form (on Windows the extended-length form, \\?\C:\...).
std::filesystem::path canonical_root(const std::filesystem::path& path);

// This process's id.
long current_process_id();

// The UTF-8 text of `path` (std::filesystem::path::string() would go
// through the ANSI code page on Windows).
std::string path_text(const std::filesystem::path& path);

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
