// Child processes on Windows: CreateProcessW with an explicit list of the
// handles the child inherits (its three standard handles and nothing else:
// no socket of the HUD and no MCP pipe), the command line quoted per
// argument, and the program looked up on PATH before anything is started.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/git_runner.hpp"
#include "platform/command_line.hpp"
#include "platform/utf16.hpp"
#include "platform/win32_support.hpp"

namespace veltrin::engine {

namespace {

using platform::win32::error_message;
using platform::win32::Handle;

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

// `program` looked up in the PATH folders only, never in our own folder or
// the current one (where a repository could plant a git.exe), with the
// PATHEXT extensions tried in order. Only .exe and .com count: a .bat or
// .cmd would run through cmd.exe, whose own reading of % ^ & could no
// argument quoting make safe.
Result<std::wstring> find_on_path(const std::string& program) {
  auto name = platform::utf8_to_utf16(program);
  if (!name) return fail("Program name is not valid UTF-8");
  if (name->find_first_of(L"\\/:") != std::wstring::npos) {
    if (is_file(*name)) return *name;
    return fail(platform::win32::error_message(ERROR_FILE_NOT_FOUND));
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
      if (is_file(base)) return base;
      continue;
    }
    for (const auto& ext : extensions)
      if (is_file(base + ext)) return base + ext;
  }
  return fail(program + " was not found on PATH");
}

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

// Starts `program` with exactly `std` inherited and waits for its exit code.
Result<int> spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, StdHandles std, bool read_only) {
  for (const auto& arg : args)
    if (arg.find('\0') != std::string::npos) return fail("An argument holds a NUL character");
  auto path = find_on_path(program);
  if (!path) return tl::unexpected(path.error());
  auto line = platform::utf8_to_utf16(platform::windows_command_line(platform::utf16_to_utf8(*path), args));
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

  std::wstring env;
  if (read_only) env = read_only_environment();
  const std::wstring dir = cwd.empty() ? std::wstring() : platform::win32::plain_form(cwd);
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  // Without a console of our own (started by an MCP host), git would
  // otherwise open a console window of its own for each run.
  if (::GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path->c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                        read_only ? env.data() : nullptr, dir.empty() ? nullptr : dir.c_str(),
                        &si.StartupInfo, &pi))
    return fail(error_message(::GetLastError()));
  Handle process(pi.hProcess), thread(pi.hThread);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail(error_message(::GetLastError()));
  DWORD code = 1;
  if (!::GetExitCodeProcess(process.get(), &code)) return fail(error_message(::GetLastError()));
  return static_cast<int>(code);
}

// Writes `text` to our standard error without making the caller wait: a
// pipe nobody reads would block a write, so a pipe gets a thread of its own.
void write_without_blocking(std::string text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE || text.empty()) return;
  auto write = [err](const std::string& t) {
    DWORD put = 0;
    ::WriteFile(err, t.data(), static_cast<DWORD>(std::min<std::size_t>(t.size(), MAXDWORD)), &put, nullptr);
  };
  if (::GetFileType(err) == FILE_TYPE_PIPE) {
    std::thread(write, std::move(text)).detach();
    return;
  }
  write(text);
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

Result<int> run_passthrough(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, ChildStdout child_stdout) {
  if (child_stdout == ChildStdout::Captured) {
    auto run = run_captured(program, args, cwd);
    if (!run) return tl::unexpected(run.error());
    write_without_blocking(run->out + run->err);
    return run->exit_code;
  }
  auto in = open_null(GENERIC_READ);
  if (!in) return tl::unexpected(in.error());
  auto out = own_standard(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  if (!out) return tl::unexpected(out.error());
  auto err = own_standard(STD_ERROR_HANDLE, GENERIC_WRITE);
  if (!err) return tl::unexpected(err.error());
  return spawn_and_wait(program, args, cwd, {in->get(), out->get(), err->get()}, false);
}

}  // namespace veltrin::engine
