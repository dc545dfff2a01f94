#include "platform/process_setup.hpp"

#include <signal.h>
#include <unistd.h>
#if defined(VELTRIN_HAVE_MALLOPT)
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#endif

namespace veltrin::platform {

namespace {
#if defined(VELTRIN_HAVE_MALLOPT)
// Set once the allocator keeps freed memory for reuse (a short report).
bool g_heap_kept = false;
#endif
}  // namespace

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void tune_heap([[maybe_unused]] HeapUse use) {
#if defined(VELTRIN_HAVE_MALLOPT)
  if (use == HeapUse::ShortReport) {
    // Large blocks kept in the heap after free are reused by the next buffer
    // instead of being mapped and faulted in afresh.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    g_heap_kept = true;
  } else {
    // Every request allocates and frees buffers of tens of KiB (the page, the
    // coroutine frames) on the worker threads; glibc would hand that memory
    // back to the kernel after each one and fault it in again on the next.
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
  }
#endif
}

void prepare_heap([[maybe_unused]] std::size_t bytes) {
#if defined(VELTRIN_HAVE_MALLOPT) && defined(MADV_POPULATE_WRITE)
  // Small reports gain nothing; past the mapping threshold set above a
  // block would be mapped and unmapped on its own, so the step is capped.
  if (!g_heap_kept || bytes < (256u << 10)) return;
  bytes = std::min<std::size_t>(bytes, 16u << 20);
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
  std::free(block);
#endif
}

void use_utf8_console() {}

void fast_exit(int status) { ::_exit(status); }

}  // namespace veltrin::platform
