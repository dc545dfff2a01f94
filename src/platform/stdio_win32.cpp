#include "platform/stdio.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <thread>

#include "platform/support_win32.hpp"

namespace veltrin::platform {

namespace {

HANDLE handle_of(int fd) {
  const intptr_t h = ::_get_osfhandle(fd);
  return h == -1 || h == -2 ? nullptr : reinterpret_cast<HANDLE>(h);
}

}  // namespace

void set_binary_stdio() {
  // The C runtime would otherwise turn LF into CR LF on output and stop
  // reading input at a Ctrl-Z byte: JSON-RPC lines must pass unchanged.
  // Error lines end in LF too, as every report line does (a console shows
  // both alike; scripts reading both streams get one line ending).
  ::_setmode(kStdinFd, _O_BINARY);
  ::_setmode(kStdoutFd, _O_BINARY);
  ::_setmode(kStderrFd, _O_BINARY);
}

bool is_terminal(int fd) {
  DWORD mode = 0;
  HANDLE h = handle_of(fd);
  return h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

bool enable_console_colour() {
  HANDLE out = handle_of(kStdoutFd);
  DWORD mode = 0;
  // Not a console: the escape sequences pass through to whatever reads them.
  if (out == nullptr || !::GetConsoleMode(out, &mode)) return true;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  HANDLE h = handle_of(fd);
  if (h == nullptr) return std::size_t{0};
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(h, buffer, want, &got, nullptr)) {
    const DWORD err = ::GetLastError();
    // The other end of a pipe closed: the end of input.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || err == ERROR_INVALID_HANDLE) return std::size_t{0};
    return fail(win32::error_message(err));
  }
  return static_cast<std::size_t>(got);
}

Result<void> write_all(int fd, std::string_view bytes) {
  HANDLE h = handle_of(fd);
  if (h == nullptr) return fail(win32::error_message(ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) return fail(win32::error_message(::GetLastError()));
    bytes.remove_prefix(put);
  }
  return {};
}

void write_without_blocking(int fd, std::string_view bytes) {
  HANDLE h = handle_of(fd);
  if (h == nullptr || bytes.empty()) return;
  // A pipe nobody reads would block the write, and a Windows pipe cannot
  // say how much room it has: such a write gets a thread of its own, so the
  // caller never waits. A console or a file takes it at once.
  if (::GetFileType(h) == FILE_TYPE_PIPE) {
    std::thread([fd, text = std::string(bytes)] { (void)write_all(fd, text); }).detach();
    return;
  }
  (void)write_all(fd, bytes);
}

}  // namespace veltrin::platform
