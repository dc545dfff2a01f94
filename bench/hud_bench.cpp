// Driver for bench/hud.sh. Loopback only; every loop is bounded.
//   hud_bench freeport
//   hud_bench status PORT REPO N     interleaved GET /api/status and `git status --porcelain=v1`
//   hud_bench idle PORT PID REPO N   CPU time of the HUD process PID per GET /api/status
//                                    on an unchanged repository (N polls) against the CPU
//                                    time of one `git status --porcelain=v1`
//   hud_bench storm PORT REPO POLLS COMMITS
//                                    POLLS concurrent status polls in waves while
//                                    COMMITS stage+commit pairs run through the HUD
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One HTTP exchange; returns the status code (0 when the exchange failed).
int http(int port, const std::string& request, std::string* body = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    response.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (response.compare(0, 9, "HTTP/1.1 ") != 0 || response.size() < 12) return 0;
  const auto blank = response.find("\r\n\r\n");
  if (blank == std::string::npos) return 0;
  const auto length_at = response.find("Content-Length: ");
  if (length_at == std::string::npos || length_at > blank) return 0;
  const std::size_t length = std::strtoull(response.c_str() + length_at + 16, nullptr, 10);
  if (response.size() - blank - 4 != length) return 0;  // short or overlong body
  if (body) *body = response.substr(blank + 4);
  return std::atoi(response.c_str() + 9);
}

std::string get_request(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

std::string post_request(int port, const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `git status --porcelain=v1` in `repo` with its output read whole, as the
// engine's captured run does. Wall time in ms; its CPU time (user and
// system) in `cpu_ms` when asked.
double time_git_status(const std::string& repo, double* cpu_ms = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addchdir_np(&fa, repo.c_str());
  const char* argv[] = {"git", "status", "--porcelain=v1", nullptr};
  const auto start = Clock::now();
  pid_t pid;
  int rc = ::posix_spawnp(&pid, "git", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  char buf[65536];
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (cpu_ms) {
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    *cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return ms_since(start);
}

// CPU time the process has used so far, in ms: all its threads (utime and
// stime) and the children it has waited for (cutime and cstime), from
// /proc/PID/stat in clock ticks.
double process_cpu_ms(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // The fields after the command name start with the state (field 3).
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  if (fields.size() < 15) return 0;
  double ticks = 0;
  for (std::size_t i = 11; i <= 14; ++i) ticks += std::atof(fields[i].c_str());  // fields 14 to 17
  return ticks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int run_idle(int port, int pid, const std::string& repo, int n) {
  const std::string request = get_request(port, "/api/status");
  if (http(port, request) != 200) return 1;  // the one poll that runs git
  const double before = process_cpu_ms(pid);
  for (int i = 0; i < n; ++i) {
    if (http(port, request) != 200) {
      std::fprintf(stderr, "status request failed\n");
      return 1;
    }
  }
  const double poll_ms = (process_cpu_ms(pid) - before) / n;
  std::vector<double> git;
  for (int i = 0; i < 7; ++i) {
    double cpu = 0;
    time_git_status(repo, &cpu);
    git.push_back(cpu);
  }
  std::sort(git.begin(), git.end());
  const double git_ms = git[git.size() / 2];
  std::printf("idle_poll_cpu_ms %.4f\ngit_status_cpu_ms %.3f\nidle_ratio %.5f\n", poll_ms, git_ms, poll_ms / git_ms);
  return 0;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

int run_status(int port, const std::string& repo, int n) {
  const std::string request = get_request(port, "/api/status");
  // One warm-up of each so caches are equally hot.
  http(port, request);
  time_git_status(repo);
  for (int i = 0; i < n; ++i) {
    // Alternate which goes first, so neither always runs on a warmer cache.
    double hud = 0, git = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (i % 2 == 0)) {
        const auto start = Clock::now();
        if (http(port, request) != 200) {
          std::fprintf(stderr, "status request failed\n");
          return 1;
        }
        hud = ms_since(start);
      } else {
        git = time_git_status(repo);
      }
    }
    std::printf("hud_status_ms %.3f\ngit_status_ms %.3f\npair_ratio %.4f\n", hud, git, hud / git);
  }
  return 0;
}

int run_storm(int port, const std::string& repo, int polls, int commits) {
  std::atomic<bool> committing{true};
  std::atomic<int> poll_count{0}, poll_failed{0}, commit_failed{0}, waves{0};
  std::thread committer([&] {
    for (int i = 0; i < commits; ++i) {
      std::ofstream(repo + "/storm.txt", std::ios::app) << "change " << i << '\n';
      std::string answer;
      if (http(port, post_request(port, "/api/stage", R"({"file":"storm.txt"})"), &answer) != 200) {
        ++commit_failed;
        std::fprintf(stderr, "  stage failed: %.100s\n", answer.c_str());
      }
      const std::string body = R"({"message":"storm commit )" + std::to_string(i) + "\"}";
      if (http(port, post_request(port, "/api/commit", body), &answer) != 200) {
        ++commit_failed;
        std::fprintf(stderr, "  commit failed: %.100s\n", answer.c_str());
      }
    }
    committing = false;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  do {
    std::vector<std::thread> pollers;
    pollers.reserve(static_cast<std::size_t>(polls));
    for (int i = 0; i < polls; ++i)
      pollers.emplace_back([&] {
        ++poll_count;
        if (http(port, get_request(port, "/api/status")) != 200) ++poll_failed;
      });
    for (auto& t : pollers) t.join();
    ++waves;
  } while (committing && Clock::now() < deadline);
  committer.join();
  std::printf("polls %d\npoll_failed %d\nwaves %d\ncommit_requests %d\ncommit_failed %d\n", poll_count.load(),
              poll_failed.load(), waves.load(), 2 * commits, commit_failed.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "freeport") {
    std::printf("%d\n", free_port());
    return 0;
  }
  if (mode == "status" && argc == 5) return run_status(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  if (mode == "idle" && argc == 6)
    return run_idle(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  if (mode == "storm" && argc == 6)
    return run_storm(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: hud_bench freeport | status PORT REPO N | idle PORT PID REPO N | storm PORT REPO POLLS COMMITS\n");
  return 2;
}
