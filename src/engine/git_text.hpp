#pragma once

#include <string>
#include <utility>

#include "engine/text.hpp"

namespace veltrin::engine {

// Captured git output as text. Valid UTF-8, the usual case, is taken over as
// it is, sparing a copy of what can be megabytes; anything else is decoded
// with U+FFFD for each invalid sequence.
inline std::string as_text(std::string&& bytes) {
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return decode_lossy(bytes);
}

}  // namespace veltrin::engine
