// The Windows process runner against real child processes.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/utf16.hpp"

namespace veltrin::platform {
namespace {

std::string child_path() {
  wchar_t self[MAX_PATH];
  std::wstring dir(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return utf16_to_utf8(dir) + VELTRIN_PRINT_ARGV;
}

std::vector<std::string> split_nul(const std::string& out) {
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(out.substr(start, end - start));
  return parts;
}

TEST(WindowsProcess, CapturedRunHandsEveryArgumentOverWhole) {
  const std::vector<std::string> args = {"a b.txt", "", "C:\\my dir\\", "say \"hi\"", "%PATH%^&", "caf\xC3\xA9"};
  auto run = run_captured(child_path(), args, {});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(split_nul(run->out), args);
}

TEST(WindowsProcess, ChildInheritsOnlyItsStandardHandles) {
  // An inheritable handle of ours, as a socket of the HUD or a pipe of the
  // MCP host would be: the child must not get it. The probe is checked on a
  // child that does inherit it (started here without a handle list) first.
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(::GetTempFileNameW(dir, L"vgh", 0, name), 0u);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const auto value = std::to_string(reinterpret_cast<ULONG_PTR>(file));

  std::wstring line = L"child --probe-handles " + std::wstring(value.begin(), value.end());
  const auto program = utf8_to_utf16(child_path()).value();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  HANDLE read_end, write_end;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  ::CloseHandle(write_end);
  char chunk[1024];
  DWORD got = 0;
  std::string inherited;
  while (::ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) inherited.append(chunk, got);
  ::CloseHandle(read_end);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  ASSERT_NE(split_nul(inherited), std::vector<std::string>{"none"}) << "the probe sees no inherited file";

  auto run = run_captured(child_path(), {"--probe-handles", value}, {});
  ::CloseHandle(file);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(split_nul(run->out), std::vector<std::string>{"none"});
}

TEST(WindowsProcess, MissingProgramIsReportedBeforeAnySpawn) {
  auto run = run_captured("veltrin-no-such-program", {}, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, missing_file_message());
  EXPECT_FALSE(find_on_path("veltrin-no-such-program"));
}

TEST(WindowsProcess, ExitCodeAndBothStreamsComeBack) {
  // git here is the relay in front of Linux git under wine, or Git for
  // Windows: either way an unknown command exits 1 and says why on stderr.
  auto run = run_captured("git", {"veltrin-no-such-command"}, {});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_NE(run->err.find("veltrin-no-such-command"), std::string::npos) << run->err;
}

}  // namespace
}  // namespace veltrin::platform

#endif
