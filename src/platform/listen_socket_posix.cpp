/*
 * POSIX form of claim_listen_address: sets SO_REUSEADDR on the socket and reports a failed
 * setsockopt as the text of errno.
 */
#include "platform/listen_socket.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace veltrin::platform {

Result<void> claim_listen_address(std::intptr_t native_socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail(std::strerror(errno));
  return {};
}

}  // namespace veltrin::platform
