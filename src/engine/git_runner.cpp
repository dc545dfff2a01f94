#include "engine/git_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace veltrin::engine {

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() { close_both(); }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  void close_both() {
    close_read();
    close_write();
  }
};

// We ignore SIGPIPE ourselves (a closed client must not kill the server);
// an ignored signal survives exec, so children get the default back.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Shared child set-up: stdin from /dev/null, working directory, and every
// descriptor from 3 up closed so that sockets (asio does not mark them
// close-on-exec) and the MCP pipes never leak into git.
int prepare(FileActions& fa, const std::filesystem::path& cwd) {
  int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc) return rc;
  if (!cwd.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&fa.actions, cwd.c_str());
    if (rc) return rc;
  }
  return 0;
}

Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_message(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Appends whatever is readable on fd; returns false at end of stream.
bool drain(int fd, std::string& sink) {
  constexpr std::size_t kChunk = 1 << 16;
  std::size_t old = sink.size();
  if (sink.capacity() - old < kChunk) sink.reserve(std::max(sink.capacity() * 2, old + kChunk));
  sink.resize(old + kChunk);
  ssize_t n;
  do {
    n = ::read(fd, sink.data() + old, kChunk);
  } while (n < 0 && errno == EINTR);
  sink.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n < 0) return errno == EAGAIN;  // spurious wake-up: keep polling
  return n > 0;
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd) {
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_message(errno));
  out.read_end = fds[0];
  out.write_end = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_message(errno));
  err.read_end = fds[0];
  err.write_end = fds[1];

  FileActions fa;
  int rc = prepare(fa, cwd);
  if (!rc) rc = posix_spawn_file_actions_adddup2(&fa.actions, out.write_end, 1);
  if (!rc) rc = posix_spawn_file_actions_adddup2(&fa.actions, err.write_end, 2);
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc) return fail(os_message(rc));

  auto argv = make_argv(program, args);
  SpawnAttr sa;
  pid_t pid;
  rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
  out.close_write();
  err.close_write();
  if (rc) return fail(os_message(rc));

  // Both pipes are read side by side, so a child that fills one while we
  // wait on the other can never deadlock.
  CapturedRun run;
  pollfd pfd[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    int n = ::poll(pfd, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (pfd[i].fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!drain(pfd[i].fd, *sinks[i])) {
        pfd[i].fd = -1;
        --open_count;
      }
    }
  }
  out.close_read();
  err.close_read();
  auto code = wait_child(pid);
  if (!code) return tl::unexpected(code.error());
  run.exit_code = *code;
  return run;
}

Result<int> run_passthrough(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, ChildStdout child_stdout) {
  FileActions fa;
  int rc = prepare(fa, cwd);
  if (!rc && child_stdout == ChildStdout::ToStderr)
    rc = posix_spawn_file_actions_adddup2(&fa.actions, 2, 1);
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc) return fail(os_message(rc));
  auto argv = make_argv(program, args);
  SpawnAttr sa;
  pid_t pid;
  rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
  if (rc) return fail(os_message(rc));
  return wait_child(pid);
}

}  // namespace veltrin::engine
