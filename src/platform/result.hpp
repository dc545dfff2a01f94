#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace veltrin::platform {

// The error of every operation below the faces: one human-readable message.
// The engine knows it as engine::EngineError.
struct Error {
  std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

// The operating system's description of the error number `err` (errno on
// POSIX; the C runtime's errno value on Windows too).
std::string os_message(int err);

// The operating system's message for a missing file ("No such file or
// directory"), the same wording on every platform.
std::string missing_file_message();

}  // namespace veltrin::platform
