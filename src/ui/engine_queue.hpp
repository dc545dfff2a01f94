#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "engine/records.hpp"
#include "ui/hud_router.hpp"

namespace veltrin::ui {

// Runs the routes that call git on threads of their own, never on the
// threads that accept and serve sockets: a slow git run then holds up only
// the requests waiting for git, not the page, refusals or new connections.
// At most `runs` routes run at once; at most `waiting` more wait their turn.
class EngineQueue {
 public:
  // What answers a request on the queue's threads.
  using Router = std::function<HudResponse(const RequestHead&, const engine::RepoEngine&)>;

  EngineQueue(std::size_t runs, std::size_t waiting, Router router = route_hud_request);
  ~EngineQueue();
  EngineQueue(const EngineQueue&) = delete;
  EngineQueue& operator=(const EngineQueue&) = delete;

  // Routes `request` on one of the queue's threads and resumes the caller on
  // its own executor with the answer. Nothing, at once, when every running
  // and waiting place is taken.
  asio::awaitable<std::optional<HudResponse>> route(RequestHead request,
                                                    std::shared_ptr<const engine::RepoEngine> engine);

 private:
  asio::thread_pool pool_;
  const Router router_;
  std::atomic<std::size_t> admitted_{0};  // running and waiting
  const std::size_t limit_;
};

}  // namespace veltrin::ui
