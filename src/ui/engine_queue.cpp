#include "ui/engine_queue.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace veltrin::ui {

namespace {

// Gives the place back when the route has run, on the pool's thread, so a
// client that went away while waiting still frees its place.
class Place {
 public:
  explicit Place(std::atomic<std::size_t>& admitted) : admitted_(admitted) {}
  ~Place() { admitted_.fetch_sub(1, std::memory_order_acq_rel); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

 private:
  std::atomic<std::size_t>& admitted_;
};

// Arguments by value: the coroutine frame owns them while it waits.
asio::awaitable<HudResponse> route_on_pool(RequestHead request, std::shared_ptr<const engine::RepoEngine> engine,
                                           std::atomic<std::size_t>* admitted, const EngineQueue::Router* router) {
  const Place place(*admitted);
  co_return (*router)(request, *engine);
}

}  // namespace

EngineQueue::EngineQueue(std::size_t runs, std::size_t waiting, Router router)
    : pool_(runs), router_(std::move(router)), limit_(runs + waiting) {}

EngineQueue::~EngineQueue() {
  pool_.stop();
  pool_.join();
}

asio::awaitable<std::optional<HudResponse>> EngineQueue::route(RequestHead request,
                                                               std::shared_ptr<const engine::RepoEngine> engine) {
  if (admitted_.fetch_add(1, std::memory_order_acq_rel) >= limit_) {
    admitted_.fetch_sub(1, std::memory_order_acq_rel);
    co_return std::nullopt;
  }
  co_return co_await asio::co_spawn(pool_, route_on_pool(std::move(request), std::move(engine), &admitted_, &router_),
                                    asio::use_awaitable);
}

}  // namespace veltrin::ui
