#pragma once

#include "platform/result.hpp"

namespace veltrin::engine {

// The error of every engine operation: one human-readable message.
using EngineError = platform::Error;

template <class T>
using Result = platform::Result<T>;

using platform::fail;
using platform::os_message;

}  // namespace veltrin::engine
