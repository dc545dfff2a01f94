#include "platform/stdio.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltrin::platform {

namespace {

// A host may hand us a descriptor in non-blocking mode; wait instead of
// treating EAGAIN as a failure.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

void set_binary_stdio() {}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool enable_console_colour() { return true; }

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if ((err == EAGAIN || err == EWOULDBLOCK) && wait_for(fd, POLLIN)) continue;
    // A host that starts us without any stdin at all: nothing to read.
    if (err == EBADF) return 0;
    return fail(os_message(err));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if ((err == EAGAIN || err == EWOULDBLOCK) && wait_for(fd, POLLOUT)) continue;
    return fail(os_message(err));
  }
  return {};
}

// Pieces of at most PIPE_BUF: when poll says a pipe has room, such a piece
// always fits whole.
void write_without_blocking(int fd, std::string_view text) {
  while (!text.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    const ssize_t n = ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace veltrin::platform
