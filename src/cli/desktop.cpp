/*
 * On Windows, finds the name of the parent process in a process snapshot and ends the program with
 * a hint if that is explorer.exe; elsewhere the check does nothing.
 */
#include "cli/desktop.h"

#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

namespace cli {
namespace {

// Name of the executable of the process that started this one, or empty.
std::wstring parentExecutableName() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return L"";
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set.
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
      break;
    }
  }
  std::wstring name;
  // A second pass is needed because the parent may be listed before this process.
  if (found) {
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == parent) {
        name = entry.szExeFile;
        break;
      }
    }
  }
  CloseHandle(snapshot);
  return name;
}

}  // namespace

void CheckDesktopStart(std::ostream& err) {
  // A failed lookup gives an empty name, so the program simply carries on.
  if (parentExecutableName() != L"explorer.exe") return;
  err << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
  // Flushed before the wait, so that the text can be read during it.
  err.flush();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::exit(1);
}

}  // namespace cli

#else

namespace cli {

void CheckDesktopStart(std::ostream&) {}

}  // namespace cli

#endif
