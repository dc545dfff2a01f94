#pragma once

// Helpers shared by the Windows side of the platform code. Windows only.

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>

namespace veltrin::platform::win32 {

// The system's description of a Windows error code, in UTF-8.
std::string error_message(DWORD code);

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// `path` without the extended-length prefix where the plain form names the
// same file (short enough, no trailing dot or space in a component is
// assumed away): child processes such as git expect a plain directory.
std::wstring plain_form(const std::filesystem::path& path);

}  // namespace veltrin::platform::win32
