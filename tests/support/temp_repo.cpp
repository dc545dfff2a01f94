/*
 * Helpers for tests that need scratch folders and real git repositories. TempDir makes a uniquely
 * named folder under the temporary folder and removes it on destruction; TempRepo owns one, scrubs
 * the git environment and runs git init on main in its constructor. git runs through
 * engine::run_git_captured in the repository folder, and environment changes go through set_env
 * and unset_env.
 */
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "engine/git_runner.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace veltrin::testing {

namespace fs = std::filesystem;

namespace {

// A new folder named `prefix` and random letters under the temporary folder.
fs::path make_temp_folder(const std::string& prefix) {
  // Seeded once per process; static, so later calls continue one sequence instead of reseeding.
  static std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 12; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    std::error_code ec;
    // create_directory returns false without an error when the name is taken, so the loop tries
    // another name; a real error throws at once, and 100 taken names end the search.
    if (fs::create_directory(base / name, ec)) return base / name;
    if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
  throw std::runtime_error("cannot find a free temporary folder name");
}

}  // namespace

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // The C runtime's copy (getenv in this process) cannot hold an empty value;
  // the system's, which children inherit, can.
  const auto wide = [](const std::string& text) { return platform::path_from_utf8(text).wstring(); };
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#ifdef _WIN32
  ::_wputenv_s(platform::path_from_utf8(name).wstring().c_str(), L"");
#else
  ::unsetenv(name.c_str());
#endif
}

std::string veltrin_binary() {
#ifdef _WIN32
  // VELTRIN_BIN names a Linux wrapper here, which a Windows program cannot run.
  std::wstring self(32768, L'\0');
  // GetModuleFileNameW returns the number of characters written, so resize trims the buffer to the
  // path.
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return path_text(fs::path(self).parent_path() / "veltrin-git.exe");
#else
  // An empty VELTRIN_BIN counts as unset.
  if (const char* env = std::getenv("VELTRIN_BIN"); env && *env) return env;
  return VELTRIN_BINARY;
#endif
}

fs::path canonical_root(const fs::path& path) {
  auto real = platform::real_path(path);
  // Throws instead of returning the error, so a test that cannot canonicalise stops at once.
  if (!real) throw std::runtime_error("cannot canonicalise " + path_text(path) + ": " + real.error().message);
  return platform::path_from_utf8(*real);
}

long current_process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return static_cast<long>(::getpid());
#endif
}

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

void scrub_git_environment() {
  // Made on the first call only, with a .gitconfig that fixes the user, the default branch main
  // and autocrlf off; later calls reuse it, which keeps the function idempotent.
  static const fs::path home = [] {
    fs::path h = make_temp_folder("veltrin-home-");
    std::ofstream(h / ".gitconfig") << "[user]\n\tname = Test Author\n\temail = author@example.com\n"
                                    << "[init]\n\tdefaultBranch = main\n"
                                    << "[core]\n\tautocrlf = false\n";
    return h;
  }();
  set_env("HOME", path_text(home));
  set_env("XDG_CONFIG_HOME", path_text(home / ".config"));
  set_env("GIT_CONFIG_GLOBAL", path_text(home / ".gitconfig"));
  // Together with HOME, XDG_CONFIG_HOME and GIT_CONFIG_GLOBAL pointing into that folder, this
  // keeps every user and system configuration away from git.
  set_env("GIT_CONFIG_NOSYSTEM", "1");
  set_env("GIT_AUTHOR_NAME", "Test Author");
  set_env("GIT_AUTHOR_EMAIL", "author@example.com");
  set_env("GIT_COMMITTER_NAME", "Test Committer");
  set_env("GIT_COMMITTER_EMAIL", "committer@example.com");
  // Fixed dates, TZ=UTC and LC_ALL=C make the same commits give the same ids and output on every
  // run.
  set_env("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z");
  set_env("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z");
  set_env("TZ", "UTC");
  set_env("LC_ALL", "C");
  // Variables that would point git at another repository or index, or change colour output, are
  // removed.
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_CEILING_DIRECTORIES", "CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR"})
    unset_env(v);
}

TempDir::TempDir() {
  // Canonical, so that comparisons with discovered roots hold.
  path_ = fs::canonical(make_temp_folder("veltrin-test-"));
}

// The error_code form keeps the destructor from throwing; whatever cannot be removed stays.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempRepo::TempRepo() {
  scrub_git_environment();
  git({"init", "-q", "-b", "main"});
}

void TempRepo::write(const std::string& rel, const std::string& content) const {
  // UTF-8 names stay UTF-8 on Windows too (not the ANSI code page).
  fs::path p = path() / platform::path_from_utf8(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempRepo::read(const std::string& rel) const {
  std::ifstream in(path() / platform::path_from_utf8(rel), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both a failure to start and a non-zero exit record a failure and let the test go on; a failure
// to start returns empty output.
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
  // A git that could not start gives -1.
  return run ? run->exit_code : -1;
}

void TempRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", message});
}

// The checkout of main brings back base before ours is written, so the two branches differ only
// from the common base commit.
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
