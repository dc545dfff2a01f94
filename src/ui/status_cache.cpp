#include "ui/status_cache.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "engine/repository.hpp"

namespace veltrin::ui {

namespace {

namespace fs = std::filesystem;

// A linked work tree keeps HEAD and its index in its own git directory, and
// the refs, configuration and excludes in the common one its `commondir`
// file names.
fs::path common_dir_of(const fs::path& git_dir) {
  auto text = engine::read_file(git_dir / "commondir");
  if (!text) return git_dir;
  std::string line = *text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return git_dir;
  return (git_dir / fs::path(line)).lexically_normal();
}

// The git directories, the common one first: where they overlap, the later
// root's rules apply to the folders they share.
std::vector<platform::WatchRoot> git_dir_roots(const engine::RepoEngine& engine,
                                               std::vector<std::string> quiet_names) {
  const fs::path git_dir = engine::git_dir_of(engine).lexically_normal();
  const fs::path common = common_dir_of(git_dir);
  std::vector<platform::WatchRoot> roots;
  if (common != git_dir) roots.push_back({common, {common / "objects"}, quiet_names});
  roots.push_back({git_dir, {git_dir / "objects"}, std::move(quiet_names)});
  return roots;
}

}  // namespace

bool watching_enabled() {
  const char* value = std::getenv("VELTRIN_NO_WATCH");
  return value == nullptr || std::string_view(value).empty() || std::string_view(value) == "0";
}

std::vector<platform::WatchRoot> status_watch_roots(const engine::RepoEngine& engine) {
  std::vector<platform::WatchRoot> roots = git_dir_roots(engine, {});
  // Everything of the work tree, ignored folders too: a tracked file may
  // live in one, and a change to .gitignore may reveal it.
  platform::WatchRoot tree{engine.root, {}, {}};
  for (const auto& root : roots) tree.skip.push_back(root.path);
  roots.insert(roots.begin(), std::move(tree));
  return roots;
}

std::vector<platform::WatchRoot> history_watch_roots(const engine::RepoEngine& engine) {
  // Staging rewrites the index and nothing that `git log` reads.
  return git_dir_roots(engine, {"index", "index.lock"});
}

StatusCache::StatusCache(bool watch)
    : watch_(watch), tree_(status_watch_roots), git_dirs_(history_watch_roots) {}

void StatusCache::report(const std::string& reason) {
  if (reported_.exchange(true)) return;
  std::cerr << "veltrin-git: not watching the repository for changes (" << reason
            << "); every dashboard refresh runs git\n"
            << std::flush;
}

HudResponse StatusCache::answer(Slot& slot, const RequestHead& request, const engine::RepoEngine& engine) {
  Watch& watch = slot.watch;
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (!watch.started) {
      watch.started = true;
      const auto failure = watch.watcher.start(watch.roots_of(engine));
      watch.watching = !failure;
      if (failure) report(*failure);
    }
    if (watch.watching) {
      // Every change made before this request arrived is queued by now.
      switch (watch.watcher.drain()) {
        case platform::WatchOutcome::Quiet:
          break;
        case platform::WatchOutcome::Changed:
          ++watch.generation;
          break;
        case platform::WatchOutcome::Lost:
          watch.watching = false;
          report(watch.watcher.lost_reason());
          break;
      }
      if (watch.watching && slot.answer && slot.answer_generation == watch.generation) return *slot.answer;
    }
    slot.answer.reset();
    generation = watch.generation;
  }
  HudResponse fresh = route_hud_request(request, engine);
  const std::lock_guard lock(mutex_);
  // A change drained by another request while git ran may be missing from
  // this answer: it is given but not kept. Changes still queued drop it at
  // the next request.
  if (watch.watching && watch.generation == generation && fresh.status_text == "200 OK") {
    slot.answer = fresh;
    slot.answer_generation = generation;
  }
  return fresh;
}

HudResponse StatusCache::route(const RequestHead& request, const engine::RepoEngine& engine) {
  const CachedRead read = watch_ ? cached_read_of(request) : CachedRead::None;
  try {
    switch (read) {
      case CachedRead::Status:
        return answer(status_, request, engine);
      case CachedRead::Log:
        return answer(history_, request, engine);
      case CachedRead::Head:
        // The page asks for the head on every refresh; it moves only with
        // the refs and HEAD, which the history's watch covers (one watcher
        // serves both).
        return answer(head_, request, engine);
      case CachedRead::None:
        break;
    }
  } catch (const std::exception& error) {
    // Only memory exhaustion gets here; the client still gets an answer.
    std::string body = R"({"error":")";
    engine::append_json_string_content(body, error.what());
    body += "\"}";
    return {"500 Internal Server Error", kApplicationJson, std::move(body)};
  }
  return route_hud_request(request, engine);
}

}  // namespace veltrin::ui
