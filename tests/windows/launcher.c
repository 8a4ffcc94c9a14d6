/* Starts a program the way the black-box tests need on Windows, and ends with
 * its exit status:
 *   launcher.exe [--set NAME=VALUE | --unset NAME]... -- PROGRAM [ARGUMENTS...]
 * wine sets some variables itself (USERPROFILE from its prefix) over what the
 * test gives it; this sets them for the program it starts. Copied as
 * explorer.exe it is the parent the desktop-start check looks for. Standard
 * input, output and error are the program's. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* The command line that gives the program `arg` as one argument, as
 * CommandLineToArgvW and the C runtime read it back. */
static void append_quoted(wchar_t* line, size_t size, const wchar_t* arg) {
  size_t n = wcslen(line);
  if (n > 0 && n + 1 < size) line[n++] = L' ';
  if (*arg != L'\0' && wcspbrk(arg, L" \t\n\v\"") == NULL) {
    for (; *arg != L'\0' && n + 1 < size; ++arg) line[n++] = *arg;
    line[n] = L'\0';
    return;
  }
  if (n + 1 < size) line[n++] = L'"';
  for (const wchar_t* p = arg;; ++p) {
    size_t backslashes = 0;
    while (*p == L'\\') ++p, ++backslashes;
    if (*p == L'\0') {
      for (size_t i = 0; i < backslashes * 2 && n + 1 < size; ++i) line[n++] = L'\\';
      break;
    }
    if (*p == L'"') {
      for (size_t i = 0; i < backslashes * 2 + 1 && n + 1 < size; ++i) line[n++] = L'\\';
    } else {
      for (size_t i = 0; i < backslashes && n + 1 < size; ++i) line[n++] = L'\\';
    }
    if (n + 1 < size) line[n++] = *p;
  }
  if (n + 1 < size) line[n++] = L'"';
  line[n] = L'\0';
}

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && wcscmp(argv[i], L"--") != 0; ++i) {
    if (wcscmp(argv[i], L"--set") == 0 && i + 1 < argc) {
      wchar_t* eq = wcschr(argv[++i], L'=');
      if (eq == NULL) return 125;
      *eq = L'\0';
      SetEnvironmentVariableW(argv[i], eq + 1);
    } else if (wcscmp(argv[i], L"--unset") == 0 && i + 1 < argc) {
      SetEnvironmentVariableW(argv[++i], NULL);
    } else {
      fwprintf(stderr, L"launcher: unknown option %ls\n", argv[i]);
      return 125;
    }
  }
  if (i + 1 >= argc) {
    fwprintf(stderr, L"usage: launcher [--set NAME=VALUE | --unset NAME]... -- PROGRAM [ARGUMENTS...]\n");
    return 125;
  }
  static wchar_t line[32768];
  for (int j = i + 1; j < argc; ++j) append_quoted(line, sizeof line / sizeof line[0], argv[j]);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(argv[i + 1], line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    fwprintf(stderr, L"launcher: cannot start %ls (error %lu)\n", argv[i + 1], GetLastError());
    return 127;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return (int)code;
}
