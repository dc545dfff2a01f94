// A child for the process tests. Writes each argument it got from the C
// runtime (argv[1] on), in UTF-8, each followed by a NUL byte. Given
// `--probe-handles` first, writes instead, for each following handle value
// (decimal), the path of the file that handle stands for in this process, or
// "none": a parent's file handle that was inherited shows its file's path.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc > 1 && wcscmp(argv[1], L"--probe-handles") == 0) {
    for (int i = 2; i < argc; ++i) {
      HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wcstoui64(argv[i], nullptr, 10)));
      wchar_t path[MAX_PATH];
      const DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH, FILE_NAME_NORMALIZED);
      char text[4 * MAX_PATH] = "none";
      if (n > 0 && n < MAX_PATH) WideCharToMultiByte(CP_UTF8, 0, path, -1, text, sizeof text, nullptr, nullptr);
      fwrite(text, 1, strlen(text) + 1, stdout);
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    char* text = new char[n > 0 ? n : 1];
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, n, nullptr, nullptr);
    fwrite(text, 1, n > 0 ? static_cast<size_t>(n) : 1, stdout);  // n counts the NUL
    delete[] text;
  }
  return 0;
}
