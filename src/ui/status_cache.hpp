#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.hpp"
#include "platform/watcher.hpp"
#include "ui/hud_router.hpp"

namespace veltrin::ui {

// Keeps the last answer of the status and history routes while the
// repository stays unchanged, so that an idle dashboard's polls run no git.
// Every change to the work tree or the git directory (our own stage, commit
// and resolve included) is seen by a watcher and drops the kept answer
// before the next request is answered. When watching is impossible it says
// so once on standard error and every request runs git. Thread-safe.
class StatusCache {
 public:
  // `watch` false: every request runs git, as without a cache.
  explicit StatusCache(bool watch);
  StatusCache(const StatusCache&) = delete;
  StatusCache& operator=(const StatusCache&) = delete;

  // route_hud_request, answered from memory when nothing changed.
  HudResponse route(const RequestHead& request, const engine::RepoEngine& engine);

 private:
  using RootsOf = std::vector<platform::WatchRoot> (*)(const engine::RepoEngine&);
  // One watcher over some folders, shared by every answer that depends on
  // exactly those folders.
  struct Watch {
    explicit Watch(RootsOf roots) : roots_of(roots) {}
    RootsOf roots_of;
    platform::TreeWatcher watcher;
    bool started = false;
    bool watching = false;
    std::uint64_t generation = 0;  // bumped by every change drained
  };
  // One kept answer, good while its watch's generation has not moved.
  struct Slot {
    explicit Slot(Watch& w) : watch(w) {}
    Watch& watch;
    std::optional<HudResponse> answer;
    std::uint64_t answer_generation = 0;
  };
  HudResponse answer(Slot& slot, const RequestHead& request, const engine::RepoEngine& engine);
  void report(const std::string& reason);

  const bool watch_;
  std::mutex mutex_;
  Watch tree_;
  Watch git_dirs_;
  Slot status_{tree_};
  Slot history_{git_dirs_};
  Slot head_{git_dirs_};
  std::atomic<bool> reported_{false};
};

// The troubleshooting switch: true unless VELTRIN_NO_WATCH is set to
// something other than "" or "0".
bool watching_enabled();

// What the status answer depends on: the work tree, the git directory and,
// for a linked work tree, the common git directory (object stores left out).
std::vector<platform::WatchRoot> status_watch_roots(const engine::RepoEngine& engine);

// What the history answer depends on: the git directories, index aside.
std::vector<platform::WatchRoot> history_watch_roots(const engine::RepoEngine& engine);

}  // namespace veltrin::ui
