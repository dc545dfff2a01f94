#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/git_runner.hpp"

namespace veltrin::testing {

namespace fs = std::filesystem;

void scrub_git_environment() {
  static const fs::path home = [] {
    std::string tmpl = (fs::temp_directory_path() / "veltrin-home-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    fs::path h = made ? fs::path(made) : fs::temp_directory_path();
    std::ofstream(h / ".gitconfig") << "[user]\n\tname = Test Author\n\temail = author@example.com\n"
                                    << "[init]\n\tdefaultBranch = main\n"
                                    << "[core]\n\tautocrlf = false\n";
    return h;
  }();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_AUTHOR_NAME", "Test Author", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
  ::setenv("GIT_COMMITTER_NAME", "Test Committer", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "committer@example.com", 1);
  ::setenv("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z", 1);
  ::setenv("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z", 1);
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C", 1);
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_CEILING_DIRECTORIES", "CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR"})
    ::unsetenv(v);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "veltrin-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that comparisons with discovered roots hold.
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempRepo::TempRepo() {
  scrub_git_environment();
  git({"init", "-q", "-b", "main"});
}

void TempRepo::write(const std::string& rel, const std::string& content) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempRepo::read(const std::string& rel) const {
  std::ifstream in(path() / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempRepo::git(const std::vector<std::string>& args) const {
  auto run = engine::run_git_captured(path(), args);
  if (!run) {
    ADD_FAILURE() << "git could not start: " << run.error().message;
    return {};
  }
  if (run->exit_code != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    ADD_FAILURE() << "git" << cmd << " exited " << run->exit_code << ": " << run->err << run->out;
  }
  return run->out;
}

int TempRepo::git_status_code(const std::vector<std::string>& args) const {
  auto run = engine::run_git_captured(path(), args);
  return run ? run->exit_code : -1;
}

void TempRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", message});
}

void TempRepo::make_conflict(const std::string& file, const std::string& base,
                             const std::string& ours, const std::string& theirs) const {
  write(file, base);
  commit_all("base " + file);
  git({"checkout", "-q", "-b", "feature"});
  write(file, theirs);
  commit_all("theirs " + file);
  git({"checkout", "-q", "main"});
  write(file, ours);
  commit_all("ours " + file);
  // The merge is expected to stop with a conflict (exit code 1).
  git_status_code({"merge", "-q", "--no-edit", "feature"});
}

}  // namespace veltrin::testing
