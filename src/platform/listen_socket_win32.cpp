/*
 * Windows form of claim_listen_address: sets SO_EXCLUSIVEADDRUSE on the socket and turns a failure
 * into text from Winsock's last error code.
 */
#include "platform/listen_socket.hpp"

#include <winsock2.h>

#include "platform/support_win32.hpp"

namespace veltrin::platform {

Result<void> claim_listen_address(std::intptr_t native_socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return fail(win32::error_message(static_cast<DWORD>(::WSAGetLastError())));
  return {};
}

}  // namespace veltrin::platform
