#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.hpp"

namespace veltrin::platform {

// Descriptor numbers of the standard streams (C runtime descriptors on Windows).
inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Puts the standard streams in binary mode: no CR LF translation and no
// Ctrl-Z end of input (Windows); nothing to do on POSIX.
void set_binary_stdio();

// True when descriptor `fd` is a terminal (a console on Windows).
bool is_terminal(int fd);

// Makes the console understand ANSI colour sequences where it needs telling
// (Windows virtual terminal processing); true when colour can be shown.
bool enable_console_colour();

// Reads what one read returns from `fd` into `buffer`: 0 at end of input, and
// also for a descriptor that is not open at all (a host that gives us no
// stdin). A descriptor left non-blocking is waited on, not failed.
[[nodiscard]] Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);

// Writes every byte to `fd`, across partial writes, interruptions and a
// descriptor left non-blocking; fails with the operating system's message.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// Writes as much of `bytes` to `fd` as it takes without waiting; the rest is
// dropped. For output nobody may be reading (a server's standard error).
void write_without_blocking(int fd, std::string_view bytes);

}  // namespace veltrin::platform
