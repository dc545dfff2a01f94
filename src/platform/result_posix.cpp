/*
 * Gives the C library's strerror wording for error numbers, the missing-file case included.
 */
#include <cerrno>
#include <cstring>

#include "platform/result.hpp"

namespace veltrin::platform {

std::string os_message(int err) { return std::strerror(err); }

std::string missing_file_message() { return os_message(ENOENT); }

}  // namespace veltrin::platform
