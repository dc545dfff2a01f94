// Benchmark driver, built by bench/engine.sh against the core library.
//   scan_bench scan FILE [REPEATS]   time scan_conflict_markers on one file
//   scan_bench status-rss REPO       peak memory of get_status + report, this process only
//   scan_bench child-rss CMD ARGS... peak memory and CPU time of a command (with the
//                                    children it waits for); its output goes to /dev/null
// Figures go to standard error as "name value" lines; standard output is left
// to the report so that it can be sent to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/conflicts.hpp"
#include "engine/repository.hpp"
#include "engine/status.hpp"
#include "main/reports.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int scan(const char* file, int repeats) {
  std::vector<double> scan_times, total_times;
  std::size_t bytes = 0, chunks = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    auto text = engine::read_file(file);
    if (!text) {
      std::fprintf(stderr, "cannot read %s: %s\n", file, text.error().message.c_str());
      return 1;
    }
    const auto scan_start = Clock::now();
    const auto found = engine::scan_conflict_markers(*text);
    scan_times.push_back(seconds_since(scan_start));
    total_times.push_back(seconds_since(start));
    bytes = text->size();
    chunks = found.size();
  }
  std::fprintf(stderr, "bytes %zu\nchunks %zu\nscan_seconds %.6f\nread_scan_seconds %.6f\n", bytes, chunks,
               median(scan_times), median(total_times));
  return 0;
}

int status_rss(const char* repo) {
  const engine::RepoEngine engine{repo};
  auto status = engine::get_status(engine);
  if (!status) {
    std::fprintf(stderr, "status failed: %s\n", status.error().message.c_str());
    return 1;
  }
  reports::print_status_report(*status);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "entries %zu\nmax_rss_kb %ld\n",
               status->untracked.size() + status->staged.size() + status->unstaged.size(), usage.ru_maxrss);
  return 0;
}

int child_rss(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A pipe rather than /dev/null would be fairer to git, but /dev/null is
    // what the wall-clock comparisons use too.
    if (int null_fd = open("/dev/null", O_WRONLY); null_fd >= 0) dup2(null_fd, 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  int wstatus = 0;
  struct rusage usage;
  if (wait4(pid, &wstatus, 0, &usage) < 0) return 1;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(stderr, "exit %d\nmax_rss_kb %ld\ncpu_ms %.3f\n", WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
               usage.ru_maxrss, cpu * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "scan" && argc >= 3) return scan(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "status-rss" && argc == 3) return status_rss(argv[2]);
  if (mode == "child-rss" && argc >= 3) return child_rss(argv + 2);
  std::fprintf(stderr, "usage: scan_bench scan FILE [REPEATS] | status-rss REPO | child-rss CMD...\n");
  return 2;
}
