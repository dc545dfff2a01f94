#include "engine/git_runner.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace veltrin::engine {

namespace {

// A descriptor closed when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(OwnedFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// A nameless, close-on-exec regular file for one output stream.
Result<OwnedFd> anonymous_file() {
#ifdef __linux__
  int fd = ::memfd_create("veltrin-git-output", MFD_CLOEXEC);
  if (fd >= 0) return OwnedFd(fd);
  if (errno != ENOSYS) return fail(os_message(errno));
#endif
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/veltrin-git-XXXXXX";
  int tmp = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (tmp < 0) return fail(os_message(errno));
  ::unlink(tmpl.c_str());
  return OwnedFd(tmp);
}

// Reads an output file from its start, at most `limit` bytes of it; gives
// the file's whole size.
Result<std::size_t> read_all(int fd, std::string& sink, std::size_t limit = kNoLimit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_message(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  sink.resize(std::min(size, limit));
  std::size_t filled = 0;
  while (filled < sink.size()) {
    ssize_t n = ::pread(fd, sink.data() + filled, sink.size() - filled, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_message(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  sink.resize(filled);
  return size;
}

// Our environment with GIT_OPTIONAL_LOCKS=0 in place of any value it had.
std::vector<char*> read_only_environment() {
  static char kNoLocks[] = "GIT_OPTIONAL_LOCKS=0";
  constexpr std::string_view kName = "GIT_OPTIONAL_LOCKS=";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, kName.data(), kName.size()) != 0) env.push_back(*e);
  env.push_back(kNoLocks);
  env.push_back(nullptr);
  return env;
}

// Writes as much of `text` to `fd` as it takes without waiting, in pieces
// of at most PIPE_BUF: when poll says a pipe has room, such a piece always
// fits whole. The rest is dropped.
void write_without_blocking(int fd, std::string_view text) {
  while (!text.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    const ssize_t n = ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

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

// Starts `program` with the common child set-up; `stdout_fd` and
// `stderr_fd` become the child's descriptors 1 and 2 (-1 keeps ours).
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, int stdout_fd, int stderr_fd,
                    bool read_only = false) {
  FileActions fa;
  int rc = prepare(fa, cwd);
  if (!rc && stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, stdout_fd, 1);
  if (!rc && stderr_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, stderr_fd, 2);
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc) return fail(os_message(rc));
  auto argv = make_argv(program, args);
  SpawnAttr sa;
  pid_t pid;
  std::vector<char*> env;
  if (read_only) env = read_only_environment();
  rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(),
                      read_only ? env.data() : environ);
  if (rc) return fail(os_message(rc));
  return pid;
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd, const RunOptions& options) {
  // The child writes into anonymous regular files rather than pipes: git
  // then buffers its output (into a pipe it writes once per commit or line),
  // and a child that fills one stream can never wait on us reading the other.
  auto out = anonymous_file();
  if (!out) return tl::unexpected(out.error());
  auto err = anonymous_file();
  if (!err) return tl::unexpected(err.error());

  auto pid = spawn(program, args, cwd, out->fd, err->fd, options.read_only);
  if (!pid) return tl::unexpected(pid.error());
  auto code = wait_child(*pid);
  if (!code) return tl::unexpected(code.error());

  CapturedRun run;
  run.exit_code = *code;
  auto out_size = read_all(out->fd, run.out, options.max_stdout);
  if (!out_size) return tl::unexpected(out_size.error());
  run.out_size = *out_size;
  if (auto r = read_all(err->fd, run.err); !r) return tl::unexpected(r.error());
  return run;
}

Result<int> run_passthrough(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, ChildStdout child_stdout) {
  if (child_stdout == ChildStdout::Captured) {
    auto run = run_captured(program, args, cwd);
    if (!run) return tl::unexpected(run.error());
    write_without_blocking(STDERR_FILENO, run->out);
    write_without_blocking(STDERR_FILENO, run->err);
    return run->exit_code;
  }
  auto pid = spawn(program, args, cwd, -1, -1);
  if (!pid) return tl::unexpected(pid.error());
  return wait_child(*pid);
}

Result<int> start_reading_from(const std::string& program, const std::vector<std::string>& args,
                               int stdin_fd, const std::vector<std::string>& env) {
  FileActions fa;
  int rc = posix_spawn_file_actions_adddup2(&fa.actions, stdin_fd, 0);
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc) return fail(os_message(rc));
  auto argv = make_argv(program, args);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  SpawnAttr sa;
  pid_t pid;
  rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (rc) return fail(os_message(rc));
  return static_cast<int>(pid);
}

Result<int> wait_for_child(int pid) { return wait_child(static_cast<pid_t>(pid)); }

}  // namespace veltrin::engine
