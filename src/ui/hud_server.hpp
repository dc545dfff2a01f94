#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/records.hpp"
#include "ui/engine_queue.hpp"

namespace veltrin::ui {

// Called once the listener is bound, with the port it actually got (the
// asked-for one, or the one the system chose for port 0).
using ListeningHook = std::function<void(std::uint16_t port)>;

// Binds 127.0.0.1:`port` and serves `repo` until the process ends; prints
// nothing. Returns only with a failure message (the bind failure).
asio::awaitable<std::string> run_hud_server(engine::RepoEngine repo, std::uint16_t port,
                                            ListeningHook on_listening = {});

// Serves exactly one request on `socket` and closes it; routes that run git
// go through `queue`. `port` is the server's own port, for the origin check.
asio::awaitable<void> handle_hud_connection(asio::ip::tcp::socket socket,
                                            std::shared_ptr<const engine::RepoEngine> engine,
                                            std::shared_ptr<EngineQueue> queue, std::uint16_t port);

// The head of one response: status line, the four fixed headers (and, for
// the HTML page, the headers that forbid framing it) and the blank line; the
// body follows it directly.
std::string format_response_head(std::string_view status_text, std::string_view content_type,
                                 std::size_t body_bytes);

}  // namespace veltrin::ui
