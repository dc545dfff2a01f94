#pragma once

// UTF-8 text to and from the UTF-16 that Windows calls take. Windows only:
// the rest of the program keeps UTF-8 and never sees a wide string.

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::platform {

// Strict: text that is not valid UTF-8 gives nothing (Windows would
// otherwise turn it into a different name without a word).
[[nodiscard]] std::optional<std::wstring> utf8_to_utf16(std::string_view text);

// Lossy: an unpaired surrogate (a name Windows allows but UTF-8 cannot
// hold) becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::wstring_view text);

}  // namespace veltrin::platform
