#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::platform {

// One folder tree to watch: the folder and every folder below it, now and
// as they appear.
struct WatchRoot {
  std::filesystem::path path;
  // Folders below `path` that are left out, with everything beneath them.
  std::vector<std::filesystem::path> skip;
  // Names of entries directly inside `path` whose changes do not count.
  std::vector<std::string> quiet_names;
};

// What the changes queued since the last look add up to.
enum class WatchOutcome {
  Quiet,    // nothing changed
  Changed,  // something changed (or may have: events were lost and the watches rebuilt)
  Lost,     // watching stopped working for good; see lost_reason()
};

// Tells whether anything changed in a few folder trees since it was last
// asked. Changes are queued by the system as they are made, so a change
// completed before drain() is always in its answer. Not thread-safe: the
// caller serialises start() and drain().
class TreeWatcher {
 public:
  TreeWatcher();
  ~TreeWatcher();
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // False in builds that have no way to watch (every start() then fails).
  static bool supported();

  // Watches every folder of `roots`; the reason when this build, the system's
  // limits or the file system do not allow it (every drain() then says Lost).
  [[nodiscard]] std::optional<std::string> start(const std::vector<WatchRoot>& roots);

  // Takes every queued change without waiting, and watches the folders that
  // appeared (their contents too: files may be made before the watch is).
  [[nodiscard]] WatchOutcome drain();

  // Why watching stopped; empty while it works.
  const std::string& lost_reason() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veltrin::platform
