#include "platform/process_setup.hpp"

#include <windows.h>

#include <cstdlib>

namespace veltrin::platform {

// Windows has no SIGPIPE: a write to a closed pipe fails with
// ERROR_NO_DATA, which the callers answer.
void ignore_broken_pipe() {}

void tune_heap(HeapUse) {}

void prepare_heap(std::size_t) {}

void use_utf8_console() {
  // Reports and git's pass-through output are UTF-8; the console's own
  // code page (often 437 or 1252) would show them as mojibake.
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

[[noreturn]] void fast_exit(int status) { std::_Exit(status); }

}  // namespace veltrin::platform
