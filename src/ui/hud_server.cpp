#include "ui/hud_server.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/repository.hpp"
#include "engine/text.hpp"
#include "platform/listen_socket.hpp"
#include "platform/path_text.hpp"
#include "ui/engine_queue.hpp"
#include "ui/http_request.hpp"
#include "ui/hud_router.hpp"
#include "ui/status_cache.hpp"

namespace veltrin::ui {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A request must arrive, and an answer be taken, within these; otherwise
// idle or stalled sockets would pile up for ever.
constexpr auto kReadTimeout = 30s;
constexpr auto kWriteTimeout = 30s;
// After refusing a request whose body we did not read, we keep reading it
// away for a moment so that closing does not reset the connection before
// the client has read our answer.
constexpr auto kLingerTimeout = 2s;
constexpr std::size_t kLingerBytes = 2 * kMaxBodyBytes;
// Routes that run git: this many at once (which bounds what git output is
// held in memory), this many more waiting (room for a burst of dashboard
// polls); beyond that a request is answered 503 at once.
constexpr std::size_t kGitRuns = 4;
constexpr std::size_t kGitWaiting = 252;

// The page may not be framed (a page elsewhere could lay it, invisible, over
// a decoy button) and may reach nothing but its own server.
constexpr char kPageSecurityHeaders[] =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n";

// Closes the socket when the time runs out; the pending read or write then
// fails and the connection ends. Runs on the connection's strand.
class Deadline {
 public:
  explicit Deadline(std::shared_ptr<tcp::socket> socket)
      : timer_(socket->get_executor()), socket_(std::move(socket)) {}
  ~Deadline() { timer_.cancel(); }
  void arm(std::chrono::steady_clock::duration limit) {
    timer_.expires_after(limit);
    timer_.async_wait([socket = socket_](const std::error_code& ec) {
      if (ec) return;  // re-armed or cancelled
      std::error_code ignored;
      socket->close(ignored);
    });
  }
  void disarm() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<tcp::socket> socket_;
};

struct ReadOutcome {
  enum class Kind {
    Request,
    Nothing,
    HeadTooLarge,
    BodyTooLarge,
    BadLength,
    LengthRequired
  } kind = Kind::Nothing;
  std::string bytes;          // the request as received, up to the end of its body
  bool unread_input = false;  // the client may still be sending
};

// Receives until the end of the head and then Content-Length bytes of body,
// whatever line ends the head uses. A head without Content-Length has as
// body whatever came with it; a peer that stops sending early gets what
// arrived.
asio::awaitable<ReadOutcome> read_request(tcp::socket& socket) {
  using Kind = ReadOutcome::Kind;
  ReadOutcome outcome;
  std::string& received = outcome.bytes;
  std::optional<std::size_t> wanted;  // total bytes, once the head is known
  for (;;) {
    // Received straight into the request text: most requests fit in the
    // first few KiB, and nothing is copied from a separate chunk buffer.
    const std::size_t old_size = received.size();
    const std::size_t room = wanted && *wanted > old_size ? std::min<std::size_t>(*wanted - old_size, 65536) : 4096;
    received.resize(old_size + room);
    std::error_code ec;
    const std::size_t n = co_await socket.async_read_some(asio::buffer(received.data() + old_size, room),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    received.resize(old_size + n);
    if (ec == asio::error::eof && !received.empty()) {
      outcome.kind = Kind::Request;  // closed early: route what arrived
      co_return outcome;
    }
    if (ec || n == 0) co_return ReadOutcome{};  // failed, timed out, or nothing sent

    if (!wanted) {
      const auto end = find_head_end(received);
      if (!end && received.size() < kMaxHeadBytes) continue;
      if (!end || end->body_start > kMaxHeadBytes) {
        outcome.kind = Kind::HeadTooLarge;
        outcome.unread_input = true;
        co_return outcome;
      }
      const std::string head = engine::decode_lossy(std::string_view(received).substr(0, end->head_end));
      // A chunked body is not decoded here; taken as it stands it would not
      // parse and the route's defaults ("." for stage) would act instead.
      if (!header_values(head, "transfer-encoding").empty()) {
        outcome.kind = Kind::LengthRequired;
        outcome.unread_input = true;
        co_return outcome;
      }
      const ContentLength length = content_length(head);
      if (length.invalid) {
        outcome.kind = Kind::BadLength;
        outcome.unread_input = true;
        co_return outcome;
      }
      if (length.present && length.value > kMaxBodyBytes) {
        outcome.kind = Kind::BodyTooLarge;
        outcome.unread_input = true;
        co_return outcome;
      }
      wanted = length.present ? end->body_start + length.value : received.size();
    }
    if (received.size() >= *wanted) {
      received.resize(*wanted);
      outcome.kind = Kind::Request;
      co_return outcome;
    }
  }
}

HudResponse busy() {
  return {"503 Service Unavailable", kApplicationJson,
          R"({"error":"Too many requests are waiting for git; try again shortly"})"};
}

HudResponse refusal(std::string_view status_text) {
  std::string reason(status_text.substr(status_text.find(' ') + 1));
  return {std::string(status_text), kTextPlain, reason};
}

// Reads away what the client still sends (bounded in time and bytes), so
// that our close does not turn into a reset that destroys the answer.
asio::awaitable<void> linger(tcp::socket& socket, Deadline& deadline) {
  std::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  deadline.arm(kLingerTimeout);
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    total += n;
  }
}

bool out_of_resources(const std::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == std::errc::too_many_files_open_in_system;
}

// Accepts for ever; each connection runs as its own detached task.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const engine::RepoEngine> engine,
                                  std::shared_ptr<EngineQueue> queue, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    // One strand per connection: its deadline timer and its I/O never run
    // at the same time, while connections run in parallel on the workers.
    tcp::socket socket(asio::make_strand(executor));
    std::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Accept again at once, except when out of descriptors: then the
      // same error would come back immediately and spin a core.
      if (out_of_resources(ec)) {
        pause.expires_after(50ms);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    const auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, handle_hud_connection(std::move(socket), engine, queue, port), asio::detached);
  }
}

}  // namespace

std::string format_response_head(std::string_view status_text, std::string_view content_type,
                                 std::size_t body_bytes) {
  std::string out;
  out.reserve(160);
  out += "HTTP/1.1 ";
  out += status_text;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body_bytes);
  out += "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n";
  if (content_type == kTextHtml) out += kPageSecurityHeaders;
  out += "\r\n";
  return out;
}

asio::awaitable<void> handle_hud_connection(tcp::socket plain_socket,
                                            std::shared_ptr<const engine::RepoEngine> engine,
                                            std::shared_ptr<EngineQueue> queue, std::uint16_t port) {
  auto socket = std::make_shared<tcp::socket>(std::move(plain_socket));
  try {
    Deadline deadline(socket);
    deadline.arm(kReadTimeout);
    ReadOutcome request = co_await read_request(*socket);
    // Waiting for git is bounded by the queue, not by the socket's clock.
    deadline.disarm();

    std::optional<HudResponse> response;
    using Kind = ReadOutcome::Kind;
    switch (request.kind) {
      case Kind::Nothing: break;
      case Kind::HeadTooLarge: response = refusal("431 Request Header Fields Too Large"); break;
      case Kind::BodyTooLarge: response = refusal("413 Payload Too Large"); break;
      case Kind::BadLength: response = refusal("400 Bad Request"); break;
      case Kind::LengthRequired: response = refusal("411 Length Required"); break;
      case Kind::Request: {
        // Split before decoding: the end of the head is plain ASCII, and the
        // body's offset must be the one its Content-Length was counted from.
        const auto [raw_head, raw_body] = split_head_body(request.bytes);
        const std::string head = engine::decode_lossy(raw_head);
        const auto line = parse_request_line(head);
        if (!line) break;  // not a request: no answer
        if (!passes_origin_check(head, port)) {
          response = refusal("403 Forbidden");
          break;
        }
        RequestHead routed{line->method, line->target, engine::decode_lossy(raw_body)};
        if (!route_runs_git(routed)) {
          response = route_hud_request(routed, *engine);
          break;
        }
        response = co_await queue->route(std::move(routed), engine);
        if (!response) response = busy();
        break;
      }
    }

    if (response) {
      // Head and body leave in one gathered write; the body (the page is
      // tens of KiB) is not copied behind the head first.
      const std::string head =
          format_response_head(response->status_text, response->content_type, response->body.size());
      const std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(response->body)};
      deadline.arm(kWriteTimeout);
      std::error_code ec;
      co_await asio::async_write(*socket, wire, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && request.unread_input) co_await linger(*socket, deadline);
    }
  } catch (const std::exception&) {
    // A failure in one connection never reaches the others.
  }
  std::error_code ignored;
  socket->close(ignored);
}

asio::awaitable<std::string> run_hud_server(engine::RepoEngine repo, std::uint16_t port,
                                            ListeningHook on_listening) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string address = "127.0.0.1:" + std::to_string(port);

  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    if (auto claimed = platform::claim_listen_address(static_cast<std::intptr_t>(acceptor.native_handle())); !claimed)
      co_return "Failed to bind on " + address + ": " + claimed.error().message;
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return "Failed to bind on " + address + ": " + ec.message();

  // With port 0 the system picks the port; everything after this uses it.
  const std::uint16_t actual_port = acceptor.local_endpoint(ec).port();
  const auto engine = std::make_shared<const engine::RepoEngine>(std::move(repo));
  // An idle dashboard's polls are answered from memory until something changes.
  const auto cache = std::make_shared<StatusCache>(watching_enabled());
  const auto queue = std::make_shared<EngineQueue>(
      kGitRuns, kGitWaiting,
      [cache](const RequestHead& request, const engine::RepoEngine& repo) { return cache->route(request, repo); });
  if (on_listening) on_listening(actual_port);

  // Several accepts wait at once, one per worker, so that a burst of new
  // connections is taken in by every worker rather than one at a time.
  const unsigned extra = std::max(1u, std::thread::hardware_concurrency()) - 1;
  for (unsigned i = 0; i < extra; ++i)
    asio::co_spawn(executor, accept_loop(acceptor, engine, queue, actual_port), asio::detached);
  co_await accept_loop(acceptor, engine, queue, actual_port);
  co_return std::string();  // not reached: accepting never ends
}

}  // namespace veltrin::ui
