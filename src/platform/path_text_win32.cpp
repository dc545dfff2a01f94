#include "platform/path_text.hpp"

#include <windows.h>

#include <climits>

#include "platform/utf16.hpp"

namespace veltrin::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  if (auto wide = utf8_to_utf16(text)) return std::filesystem::path(std::move(*wide));
  // Not UTF-8 (no Windows name is): each bad sequence becomes U+FFFD, which
  // names no existing file rather than some other one.
  const int in = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), in, wide.data(), n);
  return std::filesystem::path(std::move(wide));
}

std::string path_to_utf8(const std::filesystem::path& path) { return utf16_to_utf8(path.native()); }

}  // namespace veltrin::platform
