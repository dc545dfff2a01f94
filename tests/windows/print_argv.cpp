// A child for the command-line round trip: writes each argument it got
// from the C runtime (argv[1] on), in UTF-8, each followed by a NUL byte.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    char* text = new char[n > 0 ? n : 1];
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, n, nullptr, nullptr);
    fwrite(text, 1, n > 0 ? static_cast<size_t>(n) : 1, stdout);  // n counts the NUL
    delete[] text;
  }
  return 0;
}
