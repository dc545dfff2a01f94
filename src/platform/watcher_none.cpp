// The watcher for systems we do not watch on: every look says Lost, so the
// callers run git every time. A macOS branch would sit beside this file as
// watcher_macos.cpp (FSEvents, or kqueue with one descriptor per folder), a
// Windows one as watcher_windows.cpp (ReadDirectoryChangesW with
// bWatchSubtree on each root, which also reports its overflow as a zero-byte
// result).
#include "platform/watcher.hpp"

namespace veltrin::platform {

struct TreeWatcher::State {
  std::string reason = "this build cannot watch folders for changes";
};

TreeWatcher::TreeWatcher() : state_(std::make_unique<State>()) {}
TreeWatcher::~TreeWatcher() = default;

bool TreeWatcher::supported() { return false; }

std::optional<std::string> TreeWatcher::start(const std::vector<WatchRoot>&) { return state_->reason; }

WatchOutcome TreeWatcher::drain() { return WatchOutcome::Lost; }

const std::string& TreeWatcher::lost_reason() const { return state_->reason; }

}  // namespace veltrin::platform
