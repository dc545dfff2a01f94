#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace veltrin::engine {

// The error of every engine operation: one human-readable message.
struct EngineError {
  std::string message;
};

template <class T>
using Result = tl::expected<T, EngineError>;

inline tl::unexpected<EngineError> fail(std::string message) {
  return tl::unexpected<EngineError>(EngineError{std::move(message)});
}

// The operating system's description of errno value `err`.
std::string os_message(int err);

}  // namespace veltrin::engine
