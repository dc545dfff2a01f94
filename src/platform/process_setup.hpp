#pragma once

#include <cstddef>

namespace veltrin::platform {

// A client that goes away (a closed MCP stdout, a HUD browser tab) must be a
// failed write we can answer, never a signal that kills the process.
void ignore_broken_pipe();

// How the process will use its heap.
enum class HeapUse {
  // A report holds megabytes of git output for a moment: keep large freed
  // blocks for the next buffer instead of mapping them afresh.
  ShortReport,
  // A long-lived server: keep a moderate amount of freed memory between
  // requests, give the rest back.
  Server,
};

// Tunes the allocator for `use` where it can be tuned (glibc); otherwise nothing.
void tune_heap(HeapUse use);

// Makes the next `bytes` of heap ready to use in one step, where each first
// touch of a page would otherwise trap on its own (a report about to read
// and parse megabytes of git output). Only after tune_heap(ShortReport), and
// only on systems that can populate memory ahead; otherwise nothing.
void prepare_heap(std::size_t bytes);

// Sets the console's output code page to UTF-8 (Windows); nothing on POSIX.
void use_utf8_console();

// Ends the process at once with `status`, without running destructors or
// joining threads; flush what must be written first.
[[noreturn]] void fast_exit(int status);

}  // namespace veltrin::platform
