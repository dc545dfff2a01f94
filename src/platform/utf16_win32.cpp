/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls, sizing each result before
 * filling it.
 */
#include "platform/utf16.hpp"

#include <windows.h>

#include <climits>

namespace veltrin::platform {

std::optional<std::wstring> utf8_to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  // The Windows calls take an int length, so longer text is refused.
  if (text.size() > INT_MAX) return std::nullopt;
  const int in = static_cast<int>(text.size());
  // A first call without a buffer returns the needed length; invalid UTF-8 makes it return zero.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), n) != n)
    return std::nullopt;
  return wide;
}

std::string utf16_to_utf8(std::wstring_view text) {
  // Without WC_ERR_INVALID_CHARS, CP_UTF8 writes U+FFFD for each unpaired
  // surrogate rather than failing.
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Input goes in pieces of at most INT_MAX/4 units so the UTF-8 length of each piece stays
    // within an int.
    const int in = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 4));
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) break;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data() + at, n, nullptr, nullptr);
    text.remove_prefix(static_cast<std::size_t>(in));
  }
  return out;
}

}  // namespace veltrin::platform
