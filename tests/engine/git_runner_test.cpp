#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/git_runner.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

using testing::TempDir;

// The Windows runs have their own tests with a Windows child
// (tests/platform/process_win32_test.cpp).
constexpr const char* kShellChild = "drives a POSIX shell and its tools as the child";

constexpr std::size_t k50MB = 50u * 1024 * 1024;

TEST(RunCaptured, FiftyMegabytesOnBothStreamsAtOnce) {
  VELTRIN_POSIX_ONLY(kShellChild);
  // Each script fills one pipe while the other is also being written: a
  // reader that drains one stream to its end first would hang here.
  const std::vector<std::string> scripts = {
      "head -c 52428800 /dev/zero >&2; head -c 52428800 /dev/zero",
      "head -c 52428800 /dev/zero; head -c 52428800 /dev/zero >&2",
      "head -c 52428800 /dev/zero >&2 & head -c 52428800 /dev/zero; wait",
  };
  for (const auto& script : scripts) {
    auto run = run_captured("sh", {"-c", script}, {});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out.size(), k50MB) << script;
    EXPECT_EQ(run->err.size(), k50MB) << script;
  }
}

TEST(RunCaptured, ReportsExitCodesAndArgumentsVerbatim) {
  VELTRIN_POSIX_ONLY(kShellChild);
  auto run = run_captured("sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "--x", "$HOME", "'q'", ""}, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "a b|--x|$HOME|'q'||");

  auto killed = run_captured("sh", {"-c", "kill -9 $$"}, {});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, 128 + 9);
}

TEST(RunCaptured, MissingProgramGivesTheSystemMessage) {
  for (const std::string program : {"veltrin-no-such-program", "/nonexistent/bin/tool"}) {
    auto run = run_captured(program, {}, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "No such file or directory");
    auto pass = run_passthrough(program, {}, {});
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().message, "No such file or directory");
  }
}

TEST(RunCaptured, ChildRunsInTheGivenFolder) {
  VELTRIN_POSIX_ONLY(kShellChild);
  TempDir dir;
  auto run = run_captured("pwd", {"-P"}, dir.path());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, dir.path().string() + "\n");
  auto missing = run_captured("pwd", {}, dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(RunCaptured, StandardInputIsDevNull) {
  VELTRIN_POSIX_ONLY(kShellChild);
  auto run = run_captured("sh", {"-c", "readlink /proc/self/fd/0; cat; echo end"}, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "/dev/null\nend\n");
}

TEST(RunCaptured, DescriptorsFromThreeUpAreNotInherited) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX descriptors; Windows handle inheritance is tested in process_win32_test";
#else
  // A descriptor without close-on-exec, as asio's sockets are.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 57), 57);
  auto run = run_captured("sh", {"-c", "ls /proc/self/fd"}, {});
  ::close(57);
  ::close(fd);
  ASSERT_TRUE(run);
  std::istringstream lines(run->out);
  std::string entry;
  std::vector<std::string> fds;
  while (std::getline(lines, entry)) fds.push_back(entry);
  // 0-2, plus the one `ls` opens to read the folder.
  EXPECT_LE(fds.size(), 4u) << run->out;
  EXPECT_EQ(std::find(fds.begin(), fds.end(), "57"), fds.end()) << run->out;
#endif
}

#ifndef _WIN32
// Points our own standard output and error at files while `body` runs.
template <class Body>
std::pair<std::string, std::string> with_redirected_streams(const TempDir& dir, Body body) {
  std::fflush(nullptr);
  const auto out_path = dir.path() / "out", err_path = dir.path() / "err";
  int saved_out = ::dup(1), saved_err = ::dup(2);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  body();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {slurp(out_path), slurp(err_path)};
}

#endif

TEST(RunPassthrough, ChildStdoutGoesWhereAsked) {
#ifdef _WIN32
  GTEST_SKIP() << kShellChild;
#else
  TempDir dir;
  Result<int> inherit = 0, to_stderr = 0;
  auto [out1, err1] = with_redirected_streams(dir, [&] {
    inherit = run_passthrough("sh", {"-c", "echo out; echo err >&2; exit 4"}, {}, ChildStdout::Inherit);
  });
  ASSERT_TRUE(inherit);
  EXPECT_EQ(*inherit, 4);
  EXPECT_EQ(out1, "out\n");
  EXPECT_EQ(err1, "err\n");

  auto [out2, err2] = with_redirected_streams(dir, [&] {
    to_stderr = run_passthrough("sh", {"-c", "echo out; echo err >&2"}, {}, ChildStdout::ToStderr);
  });
  ASSERT_TRUE(to_stderr);
  EXPECT_EQ(*to_stderr, 0);
  EXPECT_EQ(out2, "");  // the MCP server's protocol stream stays clean
  EXPECT_EQ(err2, "out\nerr\n");
#endif
}

}  // namespace
}  // namespace veltrin::engine

namespace veltrin::engine {
namespace {

TEST(RunCaptured, ReadOnlyRunsTurnOptionalLocksOff) {
  VELTRIN_POSIX_ONLY(kShellChild);
  // Whatever our own environment says, a read-only run gets exactly one
  // GIT_OPTIONAL_LOCKS, set to 0; other runs inherit ours unchanged.
  testing::set_env("GIT_OPTIONAL_LOCKS", "1");
  struct Case {
    bool read_only;
    const char* seen;
  };
  for (const auto& c : {Case{false, "GIT_OPTIONAL_LOCKS=1\n"}, Case{true, "GIT_OPTIONAL_LOCKS=0\n"}}) {
    auto run = run_captured("sh", {"-c", "env | grep '^GIT_OPTIONAL_LOCKS='; echo \"$HOME\" | grep -c ."}, {},
                            RunOptions{c.read_only});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, std::string(c.seen) + "1\n") << c.read_only;
  }
  testing::unset_env("GIT_OPTIONAL_LOCKS");
}

TEST(RunCaptured, StandardOutputPastTheCapStaysUnread) {
  VELTRIN_POSIX_ONLY(kShellChild);
  struct Case {
    std::size_t cap;
    std::size_t kept;
  };
  for (const auto& c : {Case{0, 0}, Case{5, 5}, Case{99999, 99999}, Case{100000, 100000}, Case{1u << 20, 100000},
                        Case{kNoLimit, 100000}}) {
    auto run = run_captured("sh", {"-c", "head -c 100000 /dev/zero; echo err >&2"}, {}, RunOptions{false, c.cap});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out.size(), c.kept) << c.cap;
    EXPECT_EQ(run->out_size, 100000u) << c.cap;
    EXPECT_EQ(run->err, "err\n");  // standard error is never cut
  }
}

// A server's host may never read our standard error. git's chatter of a
// server's run (117 KB for an unstage of 6,000 paths) must not block on it:
// what the pipe does not take at once is dropped.
TEST(RunPassthrough, CapturedChatterNeverBlocksOnAFullStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << kShellChild;
#else
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::fflush(nullptr);
  const int saved_err = ::dup(2);
  ::dup2(pipe_fds[1], 2);
  Result<int> code = 0;
  for (int i = 0; i < 3; ++i)  // the second and third find the pipe full already
    code = run_passthrough("sh", {"-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"}, {},
                           ChildStdout::Captured);
  ::dup2(saved_err, 2);
  ::close(saved_err);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3);
  std::string taken;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) taken.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_GT(taken.size(), 0u);
  EXPECT_LE(taken.size(), 1024u * 1024);
  EXPECT_EQ(taken.find_first_not_of('\0'), std::string::npos);
#endif
}

}  // namespace
}  // namespace veltrin::engine
