/*
 * Turns Windows error codes into trimmed UTF-8 text, and drops the extended-length prefix from
 * paths short enough to go without it.
 */
#include "platform/support_win32.hpp"

#include <string_view>

#include "platform/utf16.hpp"

namespace veltrin::platform::win32 {

std::string error_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When the system has no text for the code, the number itself is used.
  std::string message = n ? utf16_to_utf8(std::wstring_view(text, n)) : "Windows error " + std::to_string(code);
  if (text) ::LocalFree(text);
  // Trailing line breaks and spaces are trimmed so the message fits inside a longer line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

std::wstring plain_form(const std::filesystem::path& path) {
  std::wstring text = path.native();
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  // The length is checked on the prefixed text; e.g. \\?\UNC\srv\share becomes \\srv\share.
  if (text.size() < MAX_PATH + kUnc.size()) {
    if (text.starts_with(kUnc)) return L"\\\\" + text.substr(kUnc.size());
    if (text.starts_with(kLocal)) return text.substr(kLocal.size());
  }
  return text;
}

}  // namespace veltrin::platform::win32
