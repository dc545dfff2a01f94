/* git.exe for the tests under wine: runs Linux git in place of Git for
 * Windows.
 *
 * Wine starts a Unix program handed to CreateProcessW, but gives back no
 * process handle: nothing to wait on and no exit code. So the relay writes a
 * small shell script (working directory, environment, the arguments quoted
 * for sh), starts /bin/sh on it, and waits for the script to leave its exit
 * code in a file. Standard input, output and error travel through files
 * beside it and are copied to our own handles afterwards. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef char* (*CDECL UnixName)(const wchar_t*);

static UnixName unix_name;

static void die(const char* what) {
  fprintf(stderr, "git relay: %s (error %lu)\n", what, (unsigned long)GetLastError());
  exit(128);
}

/* Growing byte buffer. */
typedef struct {
  char* data;
  size_t size, cap;
} Buf;

static void put(Buf* b, const char* s, size_t n) {
  if (b->size + n + 1 > b->cap) {
    b->cap = (b->size + n + 1) * 2;
    b->data = realloc(b->data, b->cap);
    if (!b->data) die("out of memory");
  }
  memcpy(b->data + b->size, s, n);
  b->size += n;
  b->data[b->size] = 0;
}
static void puts_(Buf* b, const char* s) { put(b, s, strlen(s)); }

static char* utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = malloc(n > 0 ? (size_t)n : 1);
  if (!s) die("out of memory");
  if (n <= 0) { s[0] = 0; return s; }
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
  return s;
}

/* Z:\tmp\x and \\?\Z:\tmp\x both become /tmp/x. */
static int looks_like_windows_path(const wchar_t* w) {
  if (wcsncmp(w, L"\\\\?\\", 4) == 0) return 1;
  return ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z')) && w[1] == L':' &&
         (w[2] == L'\\' || w[2] == L'/');
}
static char* to_unix(const wchar_t* w) {
  if (!looks_like_windows_path(w)) return utf8(w);
  char* u = unix_name(w);
  if (!u) return utf8(w);
  return u;
}

/* 'text' for sh, with each ' written as '\''. */
static void put_quoted(Buf* b, const char* s) {
  puts_(b, "'");
  for (; *s; ++s) {
    if (*s == '\'') puts_(b, "'\\''");
    else put(b, s, 1);
  }
  puts_(b, "'");
}

static int exported(const wchar_t* entry) {
  static const wchar_t* prefixes[] = {L"GIT_", L"HOME=", L"TZ=", L"LANG=", L"LC_", L"XDG_CONFIG_HOME=",
                                      L"EMAIL=", NULL};
  for (int i = 0; prefixes[i]; ++i)
    if (wcsncmp(entry, prefixes[i], wcslen(prefixes[i])) == 0) return 1;
  return 0;
}

static void copy_handle_to_file(HANDLE from, const wchar_t* path) {
  HANDLE to = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (to == INVALID_HANDLE_VALUE) die("cannot create the input file");
  char chunk[65536];
  DWORD got, put_n;
  while (ReadFile(from, chunk, sizeof chunk, &got, NULL) && got > 0)
    if (!WriteFile(to, chunk, got, &put_n, NULL)) die("cannot write the input file");
  CloseHandle(to);
}

static void copy_file_to_handle(const wchar_t* path, HANDLE to) {
  HANDLE from = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (from == INVALID_HANDLE_VALUE) return;
  char chunk[65536];
  DWORD got, put_n;
  while (ReadFile(from, chunk, sizeof chunk, &got, NULL) && got > 0)
    if (to == NULL || to == INVALID_HANDLE_VALUE || !WriteFile(to, chunk, got, &put_n, NULL)) break;
  CloseHandle(from);
}

int wmain(int argc, wchar_t** argv) {
  unix_name = (UnixName)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (!unix_name) die("this relay runs only under wine");

  /* A folder of our own for the script and the stream files. */
  wchar_t temp[MAX_PATH], dir[MAX_PATH + 64];
  if (!GetTempPathW(MAX_PATH, temp)) die("no temporary folder");
  for (unsigned attempt = 0;; ++attempt) {
    swprintf(dir, MAX_PATH + 64, L"%lsgit-relay-%lu-%lu-%u", temp, (unsigned long)GetCurrentProcessId(),
             (unsigned long)GetTickCount(), attempt);
    if (CreateDirectoryW(dir, NULL)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) die("cannot create a work folder");
  }
  wchar_t in[MAX_PATH + 80], out[MAX_PATH + 80], err[MAX_PATH + 80], code[MAX_PATH + 80], script[MAX_PATH + 80];
  swprintf(in, MAX_PATH + 80, L"%ls\\in", dir);
  swprintf(out, MAX_PATH + 80, L"%ls\\out", dir);
  swprintf(err, MAX_PATH + 80, L"%ls\\err", dir);
  swprintf(code, MAX_PATH + 80, L"%ls\\code", dir);
  swprintf(script, MAX_PATH + 80, L"%ls\\run.sh", dir);

  /* Standard input only when it is a pipe or a file: a console or NUL has
   * nothing for git (and reading a console would wait for a person). */
  HANDLE stdin_h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD type = (stdin_h && stdin_h != INVALID_HANDLE_VALUE) ? GetFileType(stdin_h) : FILE_TYPE_UNKNOWN;
  int has_input = type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
  if (has_input) copy_handle_to_file(stdin_h, in);

  wchar_t cwd[32768];
  if (!GetCurrentDirectoryW(32768, cwd)) die("no working directory");

  wchar_t lock[MAX_PATH + 80];
  swprintf(lock, MAX_PATH + 80, L"%ls\\lock", dir);
  Buf s = {0};
  /* Only the first shell that gets here runs git (see the start below). */
  puts_(&s, "mkdir ");
  put_quoted(&s, to_unix(lock));
  puts_(&s, " 2>/dev/null || exit 0\n");
  puts_(&s, "PATH=/usr/local/bin:/usr/bin:/bin; export PATH\n");
  wchar_t* env = GetEnvironmentStringsW();
  for (wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    if (!exported(e)) continue;
    char* entry = utf8(e);
    char* eq = strchr(entry, '=');
    *eq = 0;
    puts_(&s, entry);
    puts_(&s, "=");
    /* HOME, GIT_CEILING_DIRECTORIES and the like name Windows paths: their
     * Unix names, with wine's drive links resolved as git resolves the
     * working directory. */
    const wchar_t* wvalue = wcschr(e, L'=') + 1;
    if (looks_like_windows_path(wvalue)) {
      puts_(&s, "$(realpath -m -- ");
      put_quoted(&s, to_unix(wvalue));
      puts_(&s, ")");
    } else {
      put_quoted(&s, eq + 1);
    }
    puts_(&s, "; export ");
    puts_(&s, entry);
    puts_(&s, "\n");
    free(entry);
  }
  FreeEnvironmentStringsW(env);
  puts_(&s, "cd ");
  put_quoted(&s, to_unix(cwd));
  puts_(&s, " || { echo 128 > ");
  put_quoted(&s, to_unix(code));
  puts_(&s, "; exit; }\ngit");
  for (int i = 1; i < argc; ++i) {
    puts_(&s, " ");
    put_quoted(&s, to_unix(argv[i]));
  }
  puts_(&s, " < ");
  put_quoted(&s, has_input ? to_unix(in) : "/dev/null");
  puts_(&s, " > ");
  put_quoted(&s, to_unix(out));
  puts_(&s, " 2> ");
  put_quoted(&s, to_unix(err));
  /* The code file appears whole: written aside, then renamed. */
  puts_(&s, "\necho $? > ");
  put_quoted(&s, to_unix(code));
  puts_(&s, ".part && mv ");
  put_quoted(&s, to_unix(code));
  puts_(&s, ".part ");
  put_quoted(&s, to_unix(code));
  puts_(&s, "\n");

  HANDLE sh = CreateFileW(script, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  DWORD written;
  if (sh == INVALID_HANDLE_VALUE || !WriteFile(sh, s.data, (DWORD)s.size, &written, NULL)) die("cannot write the script");
  CloseHandle(sh);

  /* wine turns this command line into /bin/sh's argv by the usual rules;
   * the script path has no quote or backslash in it. */
  Buf cmd = {0};
  puts_(&cmd, "/bin/sh \"");
  puts_(&cmd, to_unix(script));
  puts_(&cmd, "\"");
  int wn = MultiByteToWideChar(CP_UTF8, 0, cmd.data, -1, NULL, 0);
  wchar_t* wcmd = malloc(sizeof(wchar_t) * (size_t)wn);
  MultiByteToWideChar(CP_UTF8, 0, cmd.data, -1, wcmd, wn);
  /* On a busy machine wine now and then reports a Unix child started that
   * never runs; with no process handle, the only sign is that the script has
   * not taken its lock. Then the shell is started again: the lock lets at
   * most one of them run git. */
  int exit_code = -1;
  for (int start = 0; exit_code == -1; ++start) {
    if (start == 5) die("/bin/sh did not start");
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, wcmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) die("cannot start /bin/sh");
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    DWORD waited = 0;
    for (DWORD pause = 1;; pause = pause < 20 ? pause * 2 : 20) {
      FILE* f = _wfopen(code, L"r");
      if (f) {
        if (fscanf(f, "%d", &exit_code) != 1) exit_code = 128;
        fclose(f);
        break;
      }
      if (waited > 15000 && GetFileAttributesW(lock) == INVALID_FILE_ATTRIBUTES) break;
      Sleep(pause);
      waited += pause;
    }
  }
  copy_file_to_handle(out, GetStdHandle(STD_OUTPUT_HANDLE));
  copy_file_to_handle(err, GetStdHandle(STD_ERROR_HANDLE));

  const wchar_t* files[] = {in, out, err, code, script};
  for (int i = 0; i < 5; ++i) DeleteFileW(files[i]);
  RemoveDirectoryW(lock);
  RemoveDirectoryW(dir);
  return exit_code;
}
