#include "platform/result.hpp"

#include <cstring>

namespace veltrin::platform {

std::string os_message(int err) { return std::strerror(err); }

// The C runtime of Windows words ENOENT the same as POSIX systems do, but
// the text is fixed here so that every platform reports it alike.
std::string missing_file_message() { return "No such file or directory"; }

}  // namespace veltrin::platform
