// Child processes on Windows: CreateProcessW with an explicit list of the
// handles the child inherits (its three standard handles and nothing else:
// no socket of the HUD and no MCP pipe), the command line quoted per
// argument, and the program looked up on PATH before anything is started.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/command_line.hpp"
#include "platform/stdio.hpp"
#include "platform/utf16.hpp"
#include "platform/support_win32.hpp"

namespace veltrin::platform {

namespace {

using win32::error_message;
using win32::Handle;

bool iequal(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

std::wstring environment_variable(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

std::vector<std::wstring> split(const std::wstring& list) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring part = list.substr(start, end - start);
    // A PATH entry may be written in quotes.
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// `program` looked up in the PATH folders only, never in our own folder or
// the current one (where a repository could plant a git.exe), with the
// PATHEXT extensions tried in order. Only .exe and .com count: a .bat or
// .cmd would run through cmd.exe, whose own reading of % ^ & could no
// argument quoting make safe.
Result<std::filesystem::path> find_on_path(std::string_view program) {
  auto name = utf8_to_utf16(program);
  if (!name) return fail(missing_file_message());
  if (name->find_first_of(L"\\/:") != std::wstring::npos) {
    if (is_file(*name)) return std::filesystem::path(*name);
    return fail(missing_file_message());
  }
  std::vector<std::wstring> extensions;
  std::wstring pathext = environment_variable(L"PATHEXT");
  for (auto& ext : split(pathext.empty() ? L".COM;.EXE;.BAT;.CMD" : pathext))
    if (iequal(ext, L".exe") || iequal(ext, L".com")) extensions.push_back(ext);
  const auto dot = name->find_last_of(L'.');
  const bool has_extension = dot != std::wstring::npos &&
                             (iequal(name->substr(dot), L".exe") || iequal(name->substr(dot), L".com"));
  for (const auto& dir : split(environment_variable(L"PATH"))) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    base += *name;
    if (has_extension) {
      if (is_file(base)) return std::filesystem::path(base);
      continue;
    }
    for (const auto& ext : extensions)
      if (is_file(base + ext)) return std::filesystem::path(base + ext);
  }
  return fail(missing_file_message());
}

namespace {

Result<Handle> inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return fail(error_message(::GetLastError()));
  return Handle(copy);
}

Result<Handle> open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!h) return fail(error_message(::GetLastError()));
  return h;
}

// Our own standard handle as an inheritable copy for the child, or NUL
// when we have none (a program started without a console).
Result<Handle> own_standard(DWORD which, DWORD access) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return open_null(access);
  auto copy = inheritable(h);
  if (!copy) return open_null(access);
  return copy;
}

// A nameless temporary file for one output stream: removed when closed.
Result<Handle> temporary_file() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return fail(error_message(::GetLastError()));
  wchar_t name[MAX_PATH + 1];
  if (::GetTempFileNameW(dir, L"vg", 0, name) == 0) return fail(error_message(::GetLastError()));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!h) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(name);
    return fail(error_message(err));
  }
  return h;
}

// Reads an output file from its start (the child moved the shared file
// position), at most `limit` bytes; gives the file's whole size.
Result<std::size_t> read_all(HANDLE file, std::string& sink, std::size_t limit = kNoLimit) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return fail(error_message(::GetLastError()));
  const auto total = static_cast<std::size_t>(size.QuadPart);
  sink.resize(std::min(total, limit));
  std::size_t filled = 0;
  while (filled < sink.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(filled);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(filled) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sink.size() - filled, 1u << 30));
    if (!::ReadFile(file, sink.data() + filled, want, &got, &at)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return fail(error_message(err));
    }
    if (got == 0) break;
    filled += got;
  }
  sink.resize(filled);
  return total;
}

// Our environment with GIT_OPTIONAL_LOCKS=0 in place of any value it had,
// as a block for CreateProcessW.
std::wstring read_only_environment() {
  constexpr std::wstring_view kName = L"GIT_OPTIONAL_LOCKS=";
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += std::wcslen(e) + 1) {
    std::wstring_view entry(e);
    if (entry.size() >= kName.size() && iequal(entry.substr(0, kName.size()), kName)) continue;
    block.append(entry);
    block.push_back(L'\0');
  }
  if (env) ::FreeEnvironmentStringsW(env);
  block.append(kName);
  block.append(L"0");
  block.push_back(L'\0');
  return block;
}

struct StdHandles {
  HANDLE in, out, err;
};

// An environment block for CreateProcessW from "NAME=value" entries.
Result<std::wstring> environment_block(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& entry : env) {
    auto wide = utf8_to_utf16(entry);
    if (!wide || wide->find(L'\0') != std::wstring::npos) return fail("An environment entry is not valid text");
    block += *wide;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Starts `program` with exactly `std` inherited (and `env` as its whole
// environment unless null); the child's process handle.
Result<Handle> spawn(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, StdHandles std, const std::wstring* env) {
  for (const auto& arg : args)
    if (arg.find('\0') != std::string::npos) return fail("An argument holds a NUL character");
  auto path = find_on_path(program);
  if (!path) return tl::unexpected(path.error());
  auto line = utf8_to_utf16(windows_command_line(utf16_to_utf8(path->native()), args));
  if (!line) return fail("An argument is not valid UTF-8");

  // The handle list may not name one handle twice.
  std::vector<HANDLE> list{std.in};
  for (HANDLE h : {std.out, std.err})
    if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
  SIZE_T bytes = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
  auto storage = std::make_unique<char[]>(bytes);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &bytes)) return fail(error_message(::GetLastError()));
  struct Cleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~Cleanup() { ::DeleteProcThreadAttributeList(a); }
  } cleanup{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                   list.size() * sizeof(HANDLE), nullptr, nullptr))
    return fail(error_message(::GetLastError()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std.in;
  si.StartupInfo.hStdOutput = std.out;
  si.StartupInfo.hStdError = std.err;
  si.lpAttributeList = attributes;

  const std::wstring dir = cwd.empty() ? std::wstring() : win32::plain_form(cwd);
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  // Without a console of our own (started by an MCP host), git would
  // otherwise open a console window of its own for each run.
  if (::GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  std::wstring env_copy = env ? *env : std::wstring();
  if (!::CreateProcessW(path->native().c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                        env ? env_copy.data() : nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi))
    return fail(error_message(::GetLastError()));
  ::CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

Result<int> wait_for(HANDLE process) {
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return fail(error_message(::GetLastError()));
  DWORD code = 1;
  if (!::GetExitCodeProcess(process, &code)) return fail(error_message(::GetLastError()));
  return static_cast<int>(code);
}

Result<int> spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, StdHandles std, bool read_only) {
  std::wstring env;
  if (read_only) env = read_only_environment();
  auto process = spawn(program, args, cwd, std, read_only ? &env : nullptr);
  if (!process) return tl::unexpected(process.error());
  return wait_for(process->get());
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd, const RunOptions& options) {
  // Temporary files rather than pipes: a child that fills one stream can
  // never wait on us reading the other.
  auto in = open_null(GENERIC_READ);
  if (!in) return tl::unexpected(in.error());
  auto out = temporary_file();
  if (!out) return tl::unexpected(out.error());
  auto err = temporary_file();
  if (!err) return tl::unexpected(err.error());
  auto code = spawn_and_wait(program, args, cwd, {in->get(), out->get(), err->get()}, options.read_only);
  if (!code) return tl::unexpected(code.error());
  CapturedRun run;
  run.exit_code = *code;
  auto out_size = read_all(out->get(), run.out, options.max_stdout);
  if (!out_size) return tl::unexpected(out_size.error());
  run.out_size = *out_size;
  if (auto r = read_all(err->get(), run.err); !r) return tl::unexpected(r.error());
  return run;
}

Result<int> run_inherited(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd) {
  auto in = open_null(GENERIC_READ);
  if (!in) return tl::unexpected(in.error());
  auto out = own_standard(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  if (!out) return tl::unexpected(out.error());
  auto err = own_standard(STD_ERROR_HANDLE, GENERIC_WRITE);
  if (!err) return tl::unexpected(err.error());
  return spawn_and_wait(program, args, cwd, {in->get(), out->get(), err->get()}, false);
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1)
    // Entries such as "=C:=C:\\dir" are the shell's, not variables.
    if (*e != L'=') env.push_back(utf16_to_utf8(e));
  if (block) ::FreeEnvironmentStringsW(block);
  return env;
}

namespace {
// The reader's process, kept open until finish_stdout_reader.
Handle g_reader;
}  // namespace

Result<ChildId> start_stdout_reader(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  auto block = environment_block(env);
  if (!block) return tl::unexpected(block.error());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &sa, 0)) return fail(error_message(::GetLastError()));
  Handle read_end(read_raw), write_end(write_raw);
  auto out = own_standard(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  if (!out) return tl::unexpected(out.error());
  auto err = own_standard(STD_ERROR_HANDLE, GENERIC_WRITE);
  if (!err) return tl::unexpected(err.error());
  auto process = spawn(program, args, {}, {read_end.get(), out->get(), err->get()}, &*block);
  if (!process) return tl::unexpected(process.error());
  // Our standard output becomes the pipe, for the C runtime (descriptor 1)
  // and for Windows alike; the write end is not to be inherited by others.
  ::SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, 0);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end.get()), _O_BINARY);
  if (fd < 0) return fail(os_message(errno));
  write_end.release();
  std::fflush(stdout);
  ::_dup2(fd, kStdoutFd);
  ::_close(fd);
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(kStdoutFd)));
  g_reader = std::move(*process);
  return reinterpret_cast<ChildId>(g_reader.get());
}

Result<int> finish_stdout_reader(ChildId child) {
  // The reader reads until its input ends: close our end.
  std::fflush(stdout);
  ::_close(kStdoutFd);
  ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  auto code = wait_for(reinterpret_cast<HANDLE>(child));
  g_reader.reset();
  return code;
}

std::optional<std::string> own_executable_path() {
  // Longer than MAX_PATH when started through an extended-length path.
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return std::nullopt;
  path.resize(n);
  return utf16_to_utf8(path);
}

}  // namespace veltrin::platform
