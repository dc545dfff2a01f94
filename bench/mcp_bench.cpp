// Drives `veltrin-git mcp` over real pipes and times it; compiled and run by
// bench/mcp.sh. Every mode prints "key value" lines for the script to read.
//   mcp_bench startup  BIN REPO RUNS    start-up to the initialize answer, per run
//   mcp_bench pipeline BIN REPO COUNT   COUNT tools/list requests in one stream
//   mcp_bench status   BIN REPO RUNS    git_status call vs `git status --porcelain=v1`,
//                                       interleaved, per run
// Each mode also prints the largest max RSS of the server processes it ran.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "mcp_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A child with its stdin and stdout on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // our end of its stdin
  int out = -1;  // our end of its stdout
  std::string pending;
};

Child spawn_child(const std::vector<std::string>& argv, const char* cwd = nullptr) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&fa, cwd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) die("spawn " + argv[0]);
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_child[0]);
  ::close(from_child[1]);
  c.in = to_child[1];
  c.out = from_child[0];
  return c;
}

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("write");
    done += static_cast<std::size_t>(n);
  }
}

// Reads until `lines` more line feeds have arrived; returns false at end of stream.
bool read_lines(Child& c, std::size_t lines) {
  char buf[1 << 16];
  std::size_t seen = 0;
  for (;;) {
    std::size_t lf;
    while (seen < lines && (lf = c.pending.find('\n')) != std::string::npos) {
      c.pending.erase(0, lf + 1);
      ++seen;
    }
    if (seen == lines) return true;
    ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Only the line count matters; keep just the unfinished tail.
    c.pending.append(buf, static_cast<std::size_t>(n));
  }
}

void drain(Child& c) {
  char buf[1 << 16];
  while (::read(c.out, buf, sizeof buf) > 0) {
  }
}

// Ends the child (closing its stdin) and returns its max RSS in KiB.
long finish(Child& c) {
  if (c.in >= 0) ::close(c.in);
  drain(c);
  ::close(c.out);
  int status = 0;
  rusage usage{};
  while (::wait4(c.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mcp_bench: child ended with status %d\n", status);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n";
const std::string kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
const std::string kStatusCall =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"git_status","arguments":{}}})" "\n";

int startup(const std::string& bin, const std::string& repo, int runs) {
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    Child c = spawn_child({bin, "mcp", "--repo", repo});
    write_all(c.in, kInitialize);
    if (!read_lines(c, 1)) die("no initialize answer");
    std::printf("startup_ms %.3f\n", ms_since(start));
    rss = std::max(rss, finish(c));
  }
  std::printf("max_rss_kib %ld\n", rss);
  return 0;
}

int pipeline(const std::string& bin, const std::string& repo, int count) {
  Child c = spawn_child({bin, "mcp", "--repo", repo});
  write_all(c.in, kInitialize);
  if (!read_lines(c, 1)) die("no initialize answer");
  std::string stream;
  for (int i = 0; i < count; ++i) stream += kToolsList;
  auto start = Clock::now();
  // The answers (about 3 KB each) fill the pipe long before the requests
  // are written, so write from another thread.
  std::thread writer([&] { write_all(c.in, stream); });
  bool complete = read_lines(c, static_cast<std::size_t>(count));
  double elapsed = ms_since(start);
  writer.join();
  if (!complete) die("stream ended early");
  std::printf("pipeline_ms %.3f\n", elapsed);
  std::printf("max_rss_kib %ld\n", finish(c));
  return 0;
}

int status(const std::string& bin, const std::string& repo, int runs) {
  Child server = spawn_child({bin, "mcp", "--repo", repo});
  write_all(server.in, kInitialize);
  if (!read_lines(server, 1)) die("no initialize answer");
  // One warm-up of each, so both start from a warm file-system cache.
  write_all(server.in, kStatusCall);
  read_lines(server, 1);
  {
    Child git = spawn_child({"git", "status", "--porcelain=v1"}, repo.c_str());
    finish(git);
  }
  auto time_mcp = [&] {
    auto start = Clock::now();
    write_all(server.in, kStatusCall);
    if (!read_lines(server, 1)) die("no git_status answer");
    return ms_since(start);
  };
  auto time_git = [&] {
    auto start = Clock::now();
    Child git = spawn_child({"git", "status", "--porcelain=v1"}, repo.c_str());
    ::close(git.in);
    git.in = -1;
    drain(git);
    finish(git);
    return ms_since(start);
  };
  // Pairs alternate which side runs first, so neither always inherits the
  // other's cache or scheduler state.
  for (int i = 0; i < runs; ++i) {
    double mcp_ms, git_ms;
    if (i % 2 == 0) {
      mcp_ms = time_mcp();
      git_ms = time_git();
    } else {
      git_ms = time_git();
      mcp_ms = time_mcp();
    }
    std::printf("mcp_status_ms %.3f\ngit_status_ms %.3f\npair_ratio %.4f\n", mcp_ms, git_ms, mcp_ms / git_ms);
  }
  std::printf("max_rss_kib %ld\n", finish(server));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mcp_bench startup|pipeline|status BIN REPO N\n");
    return 2;
  }
  const std::string mode = argv[1], bin = argv[2], repo = argv[3];
  const int n = std::atoi(argv[4]);
  if (mode == "startup") return startup(bin, repo, n);
  if (mode == "pipeline") return pipeline(bin, repo, n);
  if (mode == "status") return status(bin, repo, n);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
