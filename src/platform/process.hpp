#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace veltrin::platform {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Raw bytes of a finished captured run; callers decode them. `out` holds at
// most the run's `max_stdout` bytes of the `out_size` the child wrote.
struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
  std::size_t out_size = 0;
};

struct RunOptions {
  // Adds GIT_OPTIONAL_LOCKS=0 to the child's environment, so that a
  // read-only git never refreshes and writes back the index under its lock.
  bool read_only = false;
  // Standard output past this many bytes stays unread.
  std::size_t max_stdout = kNoLimit;
};

// Where a pass-through child's output goes. Inherit: our own streams (the
// CLI). Captured: the servers' runs; both streams go to anonymous files and
// are copied to our standard error afterwards only as far as it takes them
// without blocking, so a host that never reads our standard error cannot
// stall a server. Our standard output never sees them.
enum class ChildStdout { Inherit, Captured, ToStderr = Captured };

// The program file that running `program` would start: a name with a
// directory part is taken as it is; a bare name is searched on PATH (with
// PATHEXT on Windows). Fails with missing_file_message() when there is none,
// so a missing program is reported before anything is started.
[[nodiscard]] Result<std::filesystem::path> find_on_path(std::string_view program);

// Runs `program` (found by find_on_path first, no shell) with `args` in `cwd`
// (the current directory when empty), standard input empty, no other handle
// or descriptor of ours inherited, and captures both output streams in full.
[[nodiscard]] Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd, const RunOptions& options = {});

// Same child set-up, with the child's output handled as `child_stdout` says;
// returns its exit code (128 + signal number when a signal ended it).
[[nodiscard]] Result<int> run_passthrough(const std::string& program, const std::vector<std::string>& args,
                                          const std::filesystem::path& cwd,
                                          ChildStdout child_stdout = ChildStdout::Inherit);

// The Inherit case of run_passthrough: the child writes to our own standard
// output and error. Each system has its own.
[[nodiscard]] Result<int> run_inherited(const std::string& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& cwd);

// The absolute path of the running executable as UTF-8 text; nullopt when
// the system cannot say.
std::optional<std::string> own_executable_path();

// Our own environment as "NAME=value" entries.
std::vector<std::string> environment();

// A child started by start_stdout_reader: an opaque process id or handle.
using ChildId = std::int64_t;

// Starts `program` (found by find_on_path, no shell) with `args` and `env`
// ("NAME=value" entries) as its whole environment, its standard input a new
// pipe that then replaces our standard output; its own output goes to our
// standard error's and output's original places. While it runs, a signal
// that ends us (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first closes the pipe and
// waits for the child, as git does for its pager.
[[nodiscard]] Result<ChildId> start_stdout_reader(const std::string& program, const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env);

// Flushes and closes our standard output (the reader's input ends), then
// waits for the reader; its exit code.
[[nodiscard]] Result<int> finish_stdout_reader(ChildId child);

}  // namespace veltrin::platform
