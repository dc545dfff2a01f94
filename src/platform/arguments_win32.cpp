/*
 * Splits the process's UTF-16 command line with CommandLineToArgvW and converts each word to
 * UTF-8.
 */
#include "platform/arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/utf16.hpp"

namespace veltrin::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // When splitting fails, falls back to the C runtime's argv as given.
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(utf16_to_utf8(words[i]));
  ::LocalFree(words);
  return out;
}

}  // namespace veltrin::platform
