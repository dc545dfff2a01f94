#pragma once

#include <cstdint>

#include "platform/result.hpp"

namespace veltrin::platform {

// Sets up an opened, not yet bound, listening socket (asio's native handle)
// so that its address is ours alone. Windows: SO_EXCLUSIVEADDRUSE, since
// with plain SO_REUSEADDR another program could bind the same port and take
// our connections over. POSIX: SO_REUSEADDR, which there only lets a
// restart bind past connections still in TIME_WAIT.
[[nodiscard]] Result<void> claim_listen_address(std::intptr_t native_socket);

}  // namespace veltrin::platform
