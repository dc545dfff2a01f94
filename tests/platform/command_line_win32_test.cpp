// Round trips through Windows itself: the quoted command line read back by
// CommandLineToArgvW, and by the C runtime of a real child process.
#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/utf16.hpp"

namespace veltrin::platform {
namespace {

// Arguments that break naive quoting, alone and side by side.
const std::vector<std::vector<std::string>> kArgumentLists = {
    {"plain"},
    {""},
    {"", "", "x", ""},
    {"a b.txt", "C:\\my dir\\", "C:\\plain\\"},
    {"say \"hi\"", "\"", "\\\"", "\\\\\"", "a\\\\b\\"},
    {"%PATH%", "^", "&", "a & b", "100%", "|<>", "!x!"},
    {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xF0\x9F\x98\x80 emoji"},
    {"-n", "--", "tab\there", "line\nfeed", "trailing space ", " leading"},
    {"\\\\server\\share\\a b\\", "\\\\?\\Z:\\tmp\\x y"},
};

// Invalid UTF-8 records a failure and yields an empty string, so the test keeps running.
std::wstring wide(const std::string& text) {
  auto w = utf8_to_utf16(text);
  EXPECT_TRUE(w.has_value()) << text;
  return w.value_or(L"");
}

// The program path contains a space. argv[0] must come back as that whole path, and every later
// entry must match the original list exactly, empty arguments included.
TEST(WindowsCommandLineRoundTrip, CommandLineToArgvWReadsEveryArgumentBack) {
  for (const auto& args : kArgumentLists) {
    const std::string line = windows_command_line("C:\\Program Files\\veltrin\\child.exe", args);
    int count = 0;
    LPWSTR* parsed = ::CommandLineToArgvW(wide(line).c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> back;
    // Every argument is copied out before LocalFree releases the block that CommandLineToArgvW
    // allocated.
    for (int i = 1; i < count; ++i) back.push_back(utf16_to_utf8(parsed[i]));
    EXPECT_EQ(utf16_to_utf8(parsed[0]), "C:\\Program Files\\veltrin\\child.exe");
    ::LocalFree(parsed);
    EXPECT_EQ(back, args) << line;
  }
}

// The argv-printing child, built beside this test executable.
std::string print_argv_path() {
  wchar_t self[MAX_PATH];
  // The return value is the number of characters written, and it sets the length of the copied
  // path.
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  // Everything after the last separator is cut off, leaving the directory with its trailing
  // separator. The name from VELTRIN_PRINT_ARGV is then appended to it.
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return utf16_to_utf8(dir) + VELTRIN_PRINT_ARGV;
}

// Runs the argv-printing child with `args` and returns what its C runtime
// handed to wmain.
std::vector<std::string> child_argv(const std::vector<std::string>& args) {
  // The pipe is created inheritable, and then only its read end is made non-inheritable, so the
  // child receives just the write end as its stdout.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::string child = print_argv_path();
  const std::wstring program = wide(child);
  // CreateProcessW may modify the command-line buffer, so it gets the writable data() of a local
  // string.
  std::wstring line = wide(windows_command_line(child, args));
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
  ::CloseHandle(write_end);
  EXPECT_TRUE(started) << ::GetLastError();
  std::string out;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
  ::CloseHandle(read_end);
  if (started) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
  std::vector<std::string> back;
  // The output is split at each NUL byte, so every argument must end with one. Any text after the
  // last NUL is dropped.
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
    back.push_back(out.substr(start, end - start));
  return back;
}

TEST(WindowsCommandLineRoundTrip, ChildProcessGetsEveryArgumentBack) {
  for (const auto& args : kArgumentLists) EXPECT_EQ(child_argv(args), args);
}

// Malformed UTF-8 byte sequences are refused rather than converted. An unpaired UTF-16 surrogate
// is written as a fixed three-byte sequence instead of being refused.
TEST(Utf16Text, Utf8TextRoundTripsAndInvalidTextIsRefused) {
  EXPECT_EQ(wide("caf\xC3\xA9"), std::wstring(L"caf\u00E9"));
  EXPECT_EQ(utf16_to_utf8(L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_to_utf16(""), std::wstring());
  EXPECT_FALSE(utf8_to_utf16("caf\xE9").has_value());
  EXPECT_FALSE(utf8_to_utf16("\xC0\xAF").has_value());
  EXPECT_FALSE(utf8_to_utf16("\xED\xA0\x80").has_value());  // an encoded surrogate
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  // The literal is split in two because b is a hex digit and would otherwise be read as part of
  // the preceding \x escape.
  EXPECT_EQ(utf16_to_utf8(lone), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace veltrin::platform

#endif
