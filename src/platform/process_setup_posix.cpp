#include "platform/process_setup.hpp"

#include <signal.h>
#include <unistd.h>
#if defined(VELTRIN_HAVE_MALLOPT)
#include <malloc.h>
#endif

namespace veltrin::platform {

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void tune_heap([[maybe_unused]] HeapUse use) {
#if defined(VELTRIN_HAVE_MALLOPT)
  if (use == HeapUse::ShortReport) {
    // Large blocks kept in the heap after free are reused by the next buffer
    // instead of being mapped and faulted in afresh.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  } else {
    // Every request allocates and frees buffers of tens of KiB (the page, the
    // coroutine frames) on the worker threads; glibc would hand that memory
    // back to the kernel after each one and fault it in again on the next.
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
  }
#endif
}

void use_utf8_console() {}

void fast_exit(int status) { ::_exit(status); }

}  // namespace veltrin::platform
