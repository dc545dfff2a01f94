#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(VELTRIN_HAVE_MEMFD)
#include <sys/mman.h>
#endif
#if !defined(VELTRIN_HAVE_CLOSEFROM) && !defined(__APPLE__)
#include <dirent.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files_posix.hpp"
#include "platform/process_setup.hpp"
#include "platform/stdio.hpp"

extern char** environ;

namespace veltrin::platform {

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
#if defined(VELTRIN_HAVE_MEMFD)
  int fd = ::memfd_create("veltrin-git-output", MFD_CLOEXEC);
  if (fd >= 0) return OwnedFd(fd);
  if (errno != ENOSYS) return fail(os_message(errno));
#endif
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/veltrin-git-XXXXXX";
  int tmp = ::mkstemp(tmpl.data());
  if (tmp < 0) return fail(os_message(errno));
  ::unlink(tmpl.c_str());
  if (::fcntl(tmp, F_SETFD, FD_CLOEXEC) != 0) {
    const int err = errno;
    ::close(tmp);
    return fail(os_message(err));
  }
  return OwnedFd(tmp);
}

// Reads an output file from its start, at most `limit` bytes of it; gives
// the file's whole size.
Result<std::size_t> read_all(int fd, std::string& sink, std::size_t limit = kNoLimit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_message(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // The text, then its records and the report made of them.
  prepare_heap(4 * std::min(size, limit));
  sink.resize(std::min(size, limit));
  auto n = read_at(fd, sink.data(), sink.size(), 0);
  if (!n) return tl::unexpected(n.error());
  sink.resize(*n);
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
    short flags = POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    // macOS closes every descriptor not named in the file actions; the
    // standard streams are named by inheriting them explicitly below.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Every descriptor from 3 up is closed in the child so that sockets (asio
// does not mark them close-on-exec) and the MCP pipes never leak into git.
// Added last: the descriptors the child keeps are already in place.
int close_from_three(FileActions& fa) {
#if defined(VELTRIN_HAVE_CLOSEFROM)
  return posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
#elif defined(__APPLE__)
  // POSIX_SPAWN_CLOEXEC_DEFAULT closes the rest; keep the standard streams.
  for (int fd = 0; fd < 3; ++fd) {
    if (int rc = posix_spawn_file_actions_addinherit_np(&fa.actions, fd)) return rc;
  }
  return 0;
#else
  // Without a close-range action: close each descriptor open now. One opened
  // by another thread after the listing may leak; every descriptor we open
  // ourselves is close-on-exec.
  std::vector<int> open_fds;
  if (DIR* dir = ::opendir("/dev/fd")) {
    const int own = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd >= 3 && fd != own && entry->d_name[0] != '.') open_fds.push_back(fd);
    }
    ::closedir(dir);
  } else {
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < std::min<long>(max > 0 ? max : 1024, 65536); ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) open_fds.push_back(fd);
  }
  for (int fd : open_fds) {
    if (int rc = posix_spawn_file_actions_addclose(&fa.actions, fd)) return rc;
  }
  return 0;
#endif
}

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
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

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts `program` with the common child set-up; `stdout_fd` and
// `stderr_fd` become the child's descriptors 1 and 2 (-1 keeps ours).
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, int stdout_fd, int stderr_fd, bool read_only = false) {
  // Looked up first: where a failed exec is only seen as the child's exit
  // status 127 (qemu, some libcs), a missing git would pass for an empty answer.
  auto file = find_on_path(program);
  if (!file) return tl::unexpected(file.error());
  // The folder too: a child that cannot enter it may only exit with 127.
  if (!cwd.empty()) {
    struct stat st;
    if (::stat(cwd.c_str(), &st) != 0) return fail(os_message(errno));
    if (!S_ISDIR(st.st_mode)) return fail(os_message(ENOTDIR));
  }
  FileActions fa;
  int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!rc && !cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa.actions, cwd.c_str());
  if (!rc && stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, stdout_fd, 1);
  if (!rc && stderr_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, stderr_fd, 2);
  if (!rc) rc = close_from_three(fa);
  if (rc) return fail(os_message(rc));
  auto argv = make_argv(program, args);
  SpawnAttr sa;
  pid_t pid;
  std::vector<char*> env;
  if (read_only) env = read_only_environment();
  rc = ::posix_spawn(&pid, file->c_str(), &fa.actions, &sa.attr, argv.data(), read_only ? env.data() : environ);
  if (rc) return fail(os_message(rc));
  return pid;
}

// The reader child the signal handler waits for; only one runs per process.
volatile sig_atomic_t g_reader_pid = -1;

// Ended by a signal while the reader shows our output: as git does with its
// pager, give it its end of input and wait for the user to leave it, so the
// shell does not take the terminal back from under it.
void wait_for_reader_then_die(int sig) {
  ::close(STDOUT_FILENO);
  if (g_reader_pid > 0) {
    while (::waitpid(g_reader_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

Result<std::filesystem::path> find_on_path(std::string_view program) {
  if (program.empty()) return fail(missing_file_message());
  const std::string name(program);
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), F_OK) != 0) return fail(os_message(errno));
    return std::filesystem::path(name);
  }
  const char* path_env = std::getenv("PATH");
  // The search list glibc's execvp uses when PATH is unset.
  std::string_view dirs = path_env ? path_env : "/bin:/usr/bin";
  bool denied = false;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    if (::access(candidate.c_str(), F_OK) == 0) denied = true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(denied ? os_message(EACCES) : missing_file_message());
}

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

Result<int> run_inherited(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd) {
  auto pid = spawn(program, args, cwd, -1, -1);
  if (!pid) return tl::unexpected(pid.error());
  return wait_child(*pid);
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

Result<ChildId> start_stdout_reader(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  auto file = find_on_path(program);
  if (!file) return tl::unexpected(file.error());
  int ends[2];
  if (::pipe(ends) != 0) return fail(os_message(errno));
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  OwnedFd read_end(ends[0]), write_end(ends[1]);

  FileActions fa;
  int rc = posix_spawn_file_actions_adddup2(&fa.actions, read_end.fd, 0);
  if (!rc) rc = close_from_three(fa);
  if (rc) return fail(os_message(rc));
  auto argv = make_argv(program, args);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  SpawnAttr sa;
  pid_t pid;
  rc = ::posix_spawn(&pid, file->c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (rc) return fail(os_message(rc));
  ::dup2(write_end.fd, STDOUT_FILENO);
  g_reader_pid = pid;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, wait_for_reader_then_die);
  return static_cast<ChildId>(pid);
}

Result<int> finish_stdout_reader(ChildId child) {
  // The reader reads until its input ends: close every copy of our end.
  ::close(STDOUT_FILENO);
  auto code = wait_child(static_cast<pid_t>(child));
  g_reader_pid = -1;
  return code;
}

std::optional<std::string> own_executable_path() {
#if defined(__APPLE__)
  // macOS has no /proc: dyld knows the path the program was started by.
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string started(size, '\0');
  if (size == 0 || ::_NSGetExecutablePath(started.data(), &size) != 0) return std::nullopt;
  char* real = ::realpath(started.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string path(real);
  std::free(real);
  return path;
#else
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";  // replaced while running
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (ec || path.empty() || path.front() != '/') return std::nullopt;
  return path;
#endif
}

}  // namespace veltrin::platform
