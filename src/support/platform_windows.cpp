// The platform layer on Windows: wide (UTF-16) system calls behind UTF-8 texts.
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "support/platform.h"

namespace quorvix::platform {

namespace {

// Implements the platform interface over the wide Windows calls. Text enters through Widen and
// leaves through Narrow, and Windows' error codes become errno values in ErrnoOf. Paths are opened
// by OpenPath, and StatusOfHandle then tells from the handle what was opened. PrepareConsole fills
// console_states and puts a ConsoleBuffer behind each standard stream that is a console;
// IsTerminal and the restoring of modes at exit rely on that state. EncodingConverter goes through
// UTF-16: CodePageOf picks the code page, Convert decodes to wide text, and Narrow turns that into
// UTF-8.
std::wstring Widen(std::string_view text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only counts the UTF-16 units and the second fills exactly that many. The length
  // is passed explicitly, so no terminator is counted. With flags 0, invalid UTF-8 is replaced and
  // does not fail.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // With flags 0 an unpaired surrogate comes out as a replacement character and not as an error,
  // which is why Convert checks its UTF-16 input before it calls this.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Windows' error codes as the errno values callers decide by.
int ErrnoOf(DWORD code) {
  // Codes are grouped by what a caller can conclude: an unreachable host or a drive without a disk
  // counts as "not found", a file locked by another process as refused access. A code not listed
  // becomes EIO.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NOT_READY: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_PIPE_BUSY: return EBUSY;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
  }
}

// Has to come directly after the call that failed, since another system call may replace the last
// error.
int LastErrno() { return ErrnoOf(GetLastError()); }

// Owns a HANDLE for one scope and closes it on every way out. CreateFileW reports failure as
// INVALID_HANDLE_VALUE and CreateFileMappingW as null, so valid() rejects both.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Lets other processes go on reading, writing, renaming and deleting a file while it is open here.
// A narrower mode would make their attempts fail with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens without waiting: a directory opens too (backup semantics), and what the
// handle is decides the kind, before anything is read.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags = 0) {
  // OPEN_EXISTING never creates a file, and without FILE_FLAG_OPEN_REPARSE_POINT links are
  // followed, which Stat depends on.
  return CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                     nullptr);
}

Expected<FileStatus> StatusOfHandle(HANDLE h) {
  FileStatus out;
  DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // FILE_TYPE_UNKNOWN is both a real answer and the failure value; only the last error separates
    // them.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return std::unexpected(LastErrno());
    out.kind = FileKind::Other;  // a console, a pipe, a device
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::unexpected(LastErrno());
  out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
  // The size comes in two 32-bit halves. The high half is widened before the shift, which would
  // otherwise lose it: high 1 and low 0 give 4294967296 bytes.
  out.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  out.device = info.dwVolumeSerialNumber;
  out.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return out;
}

}  // namespace

// ---- Files ------------------------------------------------------------------------

Expected<FileStatus> Stat(const std::string& path) {
  // Asking for attributes only succeeds even while another process holds the file without sharing
  // it for reading.
  Handle h(OpenPath(path, FILE_READ_ATTRIBUTES));
  if (!h.valid()) return std::unexpected(LastErrno());
  return StatusOfHandle(h.get());
}

Expected<FileStatus> LinkStat(const std::string& path) {
  // FindFirstFileW describes the entry itself and does not follow it; for a reparse point,
  // dwReserved0 carries the tag. Symbolic links and mount points (junctions) are reported as
  // links, with size, device and index left at 0.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(Widen(path).c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      FileStatus out;
      out.kind = FileKind::Link;
      return out;
    }
  }
  // Reached for ordinary files, for reparse points with other tags, and when the search finds
  // nothing, as with a drive root such as "C:\", which has no directory entry of its own.
  return Stat(path);
}

Expected<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::wstring pattern = Widen(path);
  // "C:\work" becomes "C:\work\*" while "C:\" becomes "C:\*", without a doubled separator.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads.
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;  // an empty drive root
    return std::unexpected(LastErrno());
  }
  do {
    std::wstring_view n = found.cFileName;
    if (n != L"." && n != L"..") names.push_back(Narrow(n));
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false at the end as well as on failure. The code that tells them apart
  // is read before FindClose can replace it.
  DWORD err = GetLastError();
  FindClose(search);
  if (err != ERROR_NO_MORE_FILES) return std::unexpected(ErrnoOf(err));
  return names;
}

Expected<InputFile> InputFile::Open(const std::string& path) {
  HANDLE h = OpenPath(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(LastErrno());
  // INVALID_HANDLE_VALUE cast to an integer is -1, the value of kNone, so the moves and the
  // destructor need only one test for "no file".
  return InputFile(reinterpret_cast<intptr_t>(h));
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Expected<FileStatus> InputFile::Status() const { return StatusOfHandle(reinterpret_cast<HANDLE>(handle_)); }

Expected<size_t> InputFile::Read(char* buffer, size_t size) {
  DWORD n = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A larger request is answered
  // with a shorter read, as Read's contract of "up to size bytes" allows.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &n, nullptr)) {
    DWORD err = GetLastError();
    // A pipe whose writer has gone is the end of the input, which a POSIX read reports as 0, not a
    // failure.
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(ErrnoOf(err));
  }
  return static_cast<size_t>(n);
}

Expected<MappedFile> MappedFile::Map(const std::string& path) {
  Handle file(OpenPath(path, GENERIC_READ, FILE_FLAG_RANDOM_ACCESS));
  if (!file.valid()) return std::unexpected(LastErrno());
  auto st = StatusOfHandle(file.get());
  if (!st) return std::unexpected(st.error());
  if (st->kind != FileKind::Regular) return std::unexpected(st->kind == FileKind::Directory ? EISDIR : EINVAL);
  // An empty file cannot be mapped. The upper bound matters in a 32-bit process, where a file can
  // be larger than size_t can express.
  if (st->size == 0 || st->size > SIZE_MAX) return std::unexpected(EINVAL);
  // A maximum size of 0 stands for the file's present size, and the zero length given to
  // MapViewOfFile below for the whole mapping.
  Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return std::unexpected(LastErrno());
  // The view keeps the mapping and the file open.
  void* p = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (p == nullptr) return std::unexpected(LastErrno());
  MappedFile out;
  out.data_ = static_cast<const uint8_t*>(p);
  out.size_ = static_cast<size_t>(st->size);
  return out;
}

void MappedFile::reset() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  // Cleared so that a later reset, as in the destructor, does not unmap the same view again.
  data_ = nullptr;
  size_ = 0;
}

void MappedFile::Release() const {
  // Unlocking pages that were never locked takes them out of the working set
  // (the call reports ERROR_NOT_LOCKED, and does so all the same).
  if (data_ != nullptr) VirtualUnlock(const_cast<uint8_t*>(data_), size_);
}

Expected<std::string> CurrentDirectory() {
  // Without a buffer the call returns the length including the terminator; with one, the length
  // without it. For "C:\x" that is 5 and then 4, and the resize drops the spare zero.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::unexpected(LastErrno());
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  // Another thread may have changed the directory between the two calls. A text that no longer
  // fits is refused, not returned in part.
  if (n == 0 || n >= buf.size()) return std::unexpected(LastErrno());
  buf.resize(n);
  return Narrow(buf);
}

std::optional<std::string> RealPath(const std::string& path) {
  Handle h(OpenPath(path, FILE_READ_ATTRIBUTES));
  if (!h.valid()) return std::nullopt;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    // A result that is not below the buffer's size is the size needed. It is at least the old
    // size, so n + 1 makes the buffer grow on every turn.
    buf.resize(n + 1);
  }
  // \\?\C:\x -> C:\x, \\?\UNC\host\share -> \\host\share
  std::wstring_view v = buf;
  // This test has to come first, because the shorter prefix matches such a path too and would
  // leave "UNC\host\share". The eight characters skipped are the whole prefix, and the two leading
  // backslashes are put back.
  if (v.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + Narrow(v.substr(8));
  if (v.starts_with(L"\\\\?\\")) return Narrow(v.substr(4));
  return Narrow(v);
}

bool OwnedByCurrentUser(const std::string& path, std::string_view) {
  // owner will point into descriptor, so the descriptor is freed only after the last comparison.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool owned = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    // Called without a buffer just to learn the size; it is expected to fail. The SID in the
    // TOKEN_USER read next lies inside buffer as well.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      owned = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) != 0;
    }
    CloseHandle(token);
  }
  // As git for Windows: what an elevated administrator creates belongs to the
  // Administrators group, which is the user's when they are one of them.
  if (!owned && IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
    // With a null token the check uses the caller's own identity, and it says yes only when the
    // group is enabled there, not merely listed.
    BOOL member = FALSE;
    owned = CheckTokenMembership(nullptr, owner, &member) && member;
  }
  LocalFree(descriptor);
  return owned;
}

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds a
// blank or a quote, backslashes doubled before a quote or the closing one.
std::wstring quoteArgument(const std::wstring& arg) {
  // An empty argument has to be quoted too, or it would disappear from the command line and shift
  // the ones after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  // A backslash is only counted at first, because its meaning depends on what follows. In a\"b c
  // the one before the quote becomes three, two for itself and one to escape the quote, giving
  // "a\\\"b c". Before any other character the count is written out unchanged.
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

Expected<int> RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  std::wstring line;
  // quoteArgument never returns an empty text, so line is empty for the first argument only and
  // the blanks fall exactly between arguments.
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + quoteArgument(Widen(a));
  // Only the PATH's directories: CreateProcessW's own search would try the
  // working directory, a repository's, first.
  std::string program;
  const std::string path = EnvironmentVariable("PATH").value_or("");
  for (size_t start = 0; program.empty() && start <= path.size();) {
    // With no further ';' find returns npos, which min turns into the end of the text. For
    // "C:\a;C:\b" the entries end at 4 and 9; start then becomes 10, beyond the size of 9, and the
    // loop stops.
    const size_t end = std::min(path.find(';', start), path.size());
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An entry that is not absolute would be resolved against the working directory or the current
    // drive, so it is passed over.
    if (dir.empty() || RootLength(dir) == 0) continue;
    // Within one directory the name with ".exe" wins over the bare one. A name that already ends
    // in ".exe" is found on the second try.
    for (const char* ext : {".exe", ""}) {
      const std::string candidate = dir + "\\" + argv[0] + ext;
      if (auto st = Stat(candidate); st && st->kind == FileKind::Regular) {
        program = candidate;
        break;
      }
    }
  }
  if (program.empty()) return std::unexpected(ENOENT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The program is given as a full path, so Windows does no search of its own. The command line is
  // passed as a writable buffer because CreateProcessW may modify it.
  if (!CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return std::unexpected(LastErrno());
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  // The value that stands if the exit code cannot be read, so that such a run does not look like a
  // success.
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  // Both handles belong to the caller after a successful start, the thread's too, although it is
  // not used.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

const char* const kSystemName = "windows";

// ---- Paths ------------------------------------------------------------------------

const char kPathSeparator = '\\';
const char kPathListSeparator = ';';

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Some results: "C:\work" gives 3, "\\host\share\x" 13 and "\\?\C:\x" 7. In the last, the
// component after the prefix ends at 6 and its separator is counted with it.
// "\\?\UNC\host\share\x" gives 19.
size_t RootLength(std::string_view p) {
  auto component_end = [&](size_t from) {
    size_t i = from;
    while (i < p.size() && !IsPathSeparator(p[i])) ++i;
    return i;
  };
  auto with_separator = [&](size_t end) { return end < p.size() ? end + 1 : end; };
  if (p.size() >= 3 && p[1] == ':' && IsPathSeparator(p[2])) return 3;
  // Whatever is left must start with two separators. "C:x" and "\x" do not, and end here with 0.
  if (p.size() < 3 || !IsPathSeparator(p[0]) || !IsPathSeparator(p[1])) return 0;
  // \\?\ and \\.\ : the device or volume after the prefix; UNC\host\share with "UNC".
  if ((p[2] == '?' || p[2] == '.') && p.size() >= 4 && IsPathSeparator(p[3])) {
    size_t end = component_end(4);
    std::string_view first = p.substr(4, end - 4);
    if ((first == "UNC" || first == "unc") && end < p.size()) {
      size_t host_end = component_end(end + 1);
      // With a host but no share after the UNC prefix, the whole text counts as the root.
      if (host_end >= p.size()) return p.size();
      return with_separator(component_end(host_end + 1));
    }
    return with_separator(end);
  }
  // \\host\share
  size_t host_end = component_end(2);
  // "\\host" names no share and therefore has no root; neither has a text with an empty host. The
  // next test does the same for "\\host\", where the share is empty.
  if (host_end == 2 || host_end >= p.size()) return 0;
  size_t share_end = component_end(host_end + 1);
  if (share_end == host_end + 1) return 0;
  return with_separator(share_end);
}

Expected<std::string> AbsolutePath(std::string_view path) {
  // An empty path means the working directory, as it does on POSIX; GetFullPathNameW would reject
  // it.
  std::wstring wide = Widen(path.empty() ? std::string_view(".") : path);
  // Measured first and filled second, as in CurrentDirectory: the first length includes the
  // terminator, the second does not.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::unexpected(LastErrno());
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return std::unexpected(LastErrno());
  buf.resize(n);
  std::string out = Narrow(buf);
  // \\?\ paths are taken as written: their forward slashes stay.
  if (!out.starts_with("\\\\?\\")) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  // "C:\work\" loses its last separator, but "C:\" keeps its own because that one is part of the
  // root's 3 characters.
  size_t root = RootLength(out);
  while (out.size() > root && IsPathSeparator(out.back())) out.pop_back();
  return out;
}

// Goes through the path element by element and looks each one up below the part already rewritten,
// because a search returns the stored name of the last element only. If the disk holds "Work" and
// nothing named x in it, "c:\WORK\x" becomes "C:\Work\x".
std::string StoredCasePath(const std::string& path) {
  size_t root = RootLength(path);
  if (root == 0) return path;
  std::string out = path.substr(0, root);
  if (root >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  std::string_view rest = std::string_view(path).substr(root);
  bool exists = true;
  while (!rest.empty()) {
    size_t sep = 0;
    while (sep < rest.size() && !IsPathSeparator(rest[sep])) ++sep;
    std::string part(rest.substr(0, sep));
    const std::string separator(rest.substr(sep, sep < rest.size() ? 1 : 0));
    // The last element has no separator after it, and removing more than the view holds would be
    // undefined, hence the min.
    rest.remove_prefix(std::min(sep + 1, rest.size()));
    // Wildcards would make the look-up a search; Windows allows none in a name.
    if (exists && !part.empty() && part != "." && part != ".." && part.find_first_of("*?") == std::string::npos) {
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW(Widen(out + part).c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        // Once a look-up has failed, the remaining elements are copied as written, without asking
        // the file system again.
        exists = false;
      } else {
        FindClose(search);
        std::string stored = Narrow(found.cFileName);
        // Only the case may differ: anything else (a short 8.3 name) stays as written.
        if (CompareStringOrdinal(Widen(stored).c_str(), -1, Widen(part).c_str(), -1, TRUE) == CSTR_EQUAL) part = stored;
      }
    }
    // The separator is added back as it was written, so a forward slash or a doubled separator is
    // not changed here.
    out += part + separator;
  }
  return out;
}

bool SamePathText(std::string_view a, std::string_view b) {
  std::wstring wa = Widen(a), wb = Widen(b);
  // Both separators mean the same to Windows, so they are made equal before the comparison: "C:/a"
  // and "c:\A" match.
  for (wchar_t& c : wa) {
    if (c == L'/') c = L'\\';
  }
  for (wchar_t& c : wb) {
    if (c == L'/') c = L'\\';
  }
  // An ordinal comparison folds case without regard to the user's language, so the answer does not
  // vary with the locale.
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

// ---- Users and the environment --------------------------------------------------

const char* const kHomeVariable = "USERPROFILE";
const char* const kHomeUnsetMessage = "%userprofile% is not defined";

std::optional<std::string> EnvironmentVariable(const char* name) {
  std::wstring wname = Widen(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    // The call returns 0 for an unset variable and for an empty one. Clearing the last error first
    // keeps an older code from being taken for this call's answer.
    SetLastError(NO_ERROR);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminator and is below the buffer's size; otherwise it is the
    // size needed. A value of 300 characters first returns 301, then 300. The loop also copes with
    // a value that grows in between.
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(n);
  }
}

void UnsetEnvironmentVariable(const char* name) {
  std::wstring wname = Widen(name);
  SetEnvironmentVariableW(wname.c_str(), nullptr);
  // The C library keeps its own copy, which libraries read through getenv.
  _wputenv((wname + L"=").c_str());
}

std::optional<std::string> UserHome(const std::string& name) {
  std::wstring wname = Widen(name);
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  // Only asks for the two sizes and is expected to fail. For a name that cannot be resolved
  // sid_size stays 0, which the next line turns into nullopt.
  LookupAccountNameW(nullptr, wname.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return std::nullopt;
  std::vector<BYTE> sid(sid_size);
  std::wstring domain(domain_size, L'\0');
  if (!LookupAccountNameW(nullptr, wname.c_str(), sid.data(), &sid_size, domain.data(), &domain_size, &use)) {
    return std::nullopt;
  }
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &sid_text)) return std::nullopt;
  // The list of profiles is keyed by the SID's text form, which is why the name had to be resolved
  // first. sid_text was allocated by the conversion and is freed once it has been appended.
  std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  key += sid_text;
  LocalFree(sid_text);
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr,
                   nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr,
                   value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size is in bytes and counts the terminator, and the buffer has room to spare, so the text
  // is cut at its first zero.
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.empty()) return std::nullopt;
  return Narrow(value);
}

// Windows keeps another user's processes out already, and has no core dump
// switch of the process's own.
void ProtectSecrets() {}

// ---- Process and console --------------------------------------------------------

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // argv is the fallback for a command line that cannot be split; its texts are taken as they are,
  // without conversion.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  // Each wide argument is copied out here, since the whole array is released as one block
  // afterwards.
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

namespace {

struct ConsoleState {
  bool console = false;  // the stream is a console
  bool escapes = false;  // and it shows escape sequences
  // Has a meaning only while console is true.
  DWORD saved_mode = 0;
};
// Indexed by Stream, Output at 0 and Error at 1. PrepareConsole and restoreConsoleModes cast the
// index back to a Stream, so the order of that enum matters.
ConsoleState console_states[2];

HANDLE HandleOf(Stream stream) { return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

// Writes UTF-8 to a console as UTF-16, whatever the console's code page; a
// character split between two writes is held back until it is whole.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE h) : h_(h) {}

 protected:
  int_type overflow(int_type c) override {
    // With eof there is no character to store. not_eof then returns something other than eof,
    // which the stream would take for a failure.
    if (c != traits_type::eof()) {
      pending_ += static_cast<char>(c);
      if (pending_.size() >= kFlushAt) flushWhole();
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.size() >= kFlushAt) flushWhole();
    // All n bytes count as taken even when nothing has been written yet, because pending_ now
    // holds them.
    return n;
  }
  int sync() override {
    flushWhole();
    return 0;
  }

 private:
  static constexpr size_t kFlushAt = 4096;

  // Writes all of pending_ except a character that is cut off at its end. If the text ends in E2
  // 82, the first two of the three bytes of a euro sign, the loop steps back over 82, finds the
  // lead E2, which asks for 3 bytes, and sees only 2. Both stay in pending_ until AC arrives.
  void flushWhole() {
    size_t whole = pending_.size();
    // Back over an incomplete sequence at the end: continuation bytes, then its lead.
    size_t i = pending_.size();
    size_t continuation = 0;
    // A lead byte is followed by at most three continuation bytes, so looking further back could
    // not find its start.
    while (i > 0 && (static_cast<unsigned char>(pending_[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
      --i;
      ++continuation;
    }
    if (i > 0) {
      unsigned char lead = static_cast<unsigned char>(pending_[i - 1]);
      // A byte below C0 counts as a character of its own. Stray continuation bytes are therefore
      // written at once and not held back for good.
      size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length > 1 && continuation + 1 < length) whole = i - 1;
    }
    if (whole == 0) return;
    std::wstring wide = Widen(std::string_view(pending_).substr(0, whole));
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      // The console may take fewer units than it was offered, so the position moves by what was
      // written. A call that fails or writes nothing ends the loop, which would otherwise never
      // finish.
      if (!WriteConsoleW(h_, p, static_cast<DWORD>(std::min<size_t>(left, 8192)), &written, nullptr) || written == 0) {
        break;
      }
      p += written;
      left -= written;
    }
    // Erased even when writing failed, so that a broken console does not make pending_ grow
    // without end.
    pending_.erase(0, whole);
  }

  HANDLE h_;
  std::string pending_;
};

// The mode belongs to the console and not to this process, so without this the shell would go on
// with the changed one.
void restoreConsoleModes() {
  for (int i = 0; i < 2; ++i) {
    if (console_states[i].console) SetConsoleMode(HandleOf(static_cast<Stream>(i)), console_states[i].saved_mode);
  }
}

}  // namespace

void PrepareConsole() {
  // Line feeds stay line feeds, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  static ConsoleBuffer* buffers[2] = {nullptr, nullptr};
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    Stream stream = static_cast<Stream>(i);
    HANDLE h = HandleOf(stream);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe. A redirected stream thus keeps its ordinary
    // buffer and receives the UTF-8 bytes unchanged.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) continue;
    ConsoleState& state = console_states[i];
    state.console = true;
    state.saved_mode = mode;
    // If the mode is on already, nothing needs to be set. If a console refuses it, escapes stays
    // false and IsTerminal answers no, although output still goes through ConsoleBuffer.
    state.escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                    SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    any = true;
    buffers[i] = new ConsoleBuffer(h);  // lives as long as the stream
    std::ostream& os = stream == Stream::Output ? std::cout : std::cerr;
    // Text still held by the old buffer has to go out first, or it would appear after newer text.
    os.flush();
    os.rdbuf(buffers[i]);
  }
  if (any) std::atexit(restoreConsoleModes);
}

bool IsTerminal(Stream stream) {
  // Filled by PrepareConsole; until that has run, no stream counts as a terminal.
  const ConsoleState& state = console_states[static_cast<int>(stream)];
  return state.console && state.escapes;
}

std::optional<size_t> TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return std::nullopt;
  // srWindow is the visible part, not the whole screen buffer, and both edges belong to it: Left 0
  // and Right 119 make 120 columns.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}

namespace {

const char* farewell_text = nullptr;
const volatile std::sig_atomic_t* farewell_pending = nullptr;
bool watching = false;

// Runs on a thread of its own when the console sends the event. Returning FALSE
// passes the event on to the default handler, which ends the process with
// STATUS_CONTROL_C_EXIT, as it would have without this one.
BOOL WINAPI farewellHandler(DWORD event) {
  // Other events, such as logging off or shutting down, are passed on without the farewell.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (farewell_pending != nullptr && *farewell_pending != 0 && farewell_text != nullptr) {
      DWORD written = 0;
      // Written straight to the handle, past std::cerr and its ConsoleBuffer, whose contents
      // another thread may be changing at this moment.
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), farewell_text, static_cast<DWORD>(std::strlen(farewell_text)), &written,
                nullptr);
    }
  }
  return FALSE;
}

}  // namespace

void WatchInterrupts(const char* farewell, const volatile std::sig_atomic_t* pending) {
  farewell_text = farewell;
  farewell_pending = pending;
  // A repeated call only replaces the text and the flag. Adding the handler twice would leave one
  // registered after UnwatchInterrupts removes it once.
  if (watching) return;
  // A process started with Ctrl-C ignored never receives it: nothing to keep here.
  watching = SetConsoleCtrlHandler(farewellHandler, TRUE) != 0;
}

void UnwatchInterrupts() {
  if (!watching) return;
  SetConsoleCtrlHandler(farewellHandler, FALSE);
  watching = false;
}

// ---- Text encodings ----------------------------------------------------------------

namespace {

// "ISO-8859-1", "iso_8859-1", "ISO8859-1" alike: lower case without '-', '_', ' '.
std::string CanonicalName(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Other punctuation is kept, so "ANSI_X3.4-1968" becomes "ansix3.41968", the spelling the
    // table in CodePageOf uses.
    if (c == '-' || c == '_' || c == ' ') continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// The code page of an encoding name, as iconv knows the common ones; 0 when unknown.
UINT CodePageOf(std::string_view encoding) {
  // Names must be entered as CanonicalName writes them, in lower case and without '-', '_' or
  // blanks; otherwise they would never match.
  struct Entry {
    const char* name;
    UINT code_page;
  };
  static constexpr Entry kNames[] = {
      {"usascii", 20127},   {"ascii", 20127},     {"ansix3.41968", 20127},
      {"latin1", 28591},    {"l1", 28591},        {"latin2", 28592},
      {"l2", 28592},        {"latin3", 28593},    {"latin4", 28594},
      {"cyrillic", 28595},  {"arabic", 28596},    {"greek", 28597},
      {"hebrew", 28598},    {"latin5", 28599},    {"latin9", 28605},
      {"shiftjis", 932},    {"sjis", 932},        {"mskanji", 932},
      {"windows31j", 932},  {"eucjp", 20932},     {"euckr", 51949},
      {"uhc", 949},         {"gbk", 936},         {"gb2312", 936},
      {"euccn", 936},       {"gb18030", 54936},   {"big5", 950},
      {"big5hkscs", 950},   {"koi8r", 20866},     {"koi8u", 21866},
      {"iso2022jp", 50220}, {"iso2022kr", 50225}, {"utf7", 65000},
      {"tis620", 874},      {"macintosh", 10000}, {"utf16le", 1200},
      {"utf16be", 1201},    {"ucs2le", 1200},
  };
  std::string name = CanonicalName(encoding);
  for (const Entry& e : kNames) {
    if (name == e.name) return e.code_page;
  }
  // iso8859N -> 28590 + N (ISO-8859-13 and -15 included); cpN, windowsN, ibmN -> N.
  auto number_after = [&](std::string_view prefix) -> UINT {
    if (!std::string_view(name).starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 5) {
      return 0;
    }
    // At most five digits get this far, so n is no more than 99999 and cannot overflow.
    UINT n = 0;
    for (char c : std::string_view(name).substr(prefix.size())) {
      // One character that is not a digit makes the whole name unknown to this prefix, and 0 lets
      // the caller try the next.
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<UINT>(c - '0');
    }
    return n;
  };
  // "ISO-8859-15" has become "iso885915" and gives 28605, the same page as "latin9". Whether
  // Windows has the page is checked later, in the constructor.
  if (UINT n = number_after("iso8859"); n >= 1 && n <= 16) return 28590 + n;
  for (std::string_view prefix : {"cp", "windows", "ibm", "ms"}) {
    // "windows-1252" and "cp1252" both give 1252.
    if (UINT n = number_after(prefix); n != 0) return n;
  }
  return 0;
}

// Code pages for which Windows cannot report invalid input.
bool NoStrictMode(UINT cp) {
  // For these pages MultiByteToWideChar accepts no flags and fails if MB_ERR_INVALID_CHARS is
  // passed, so Convert leaves the flag out.
  return cp == 42 || (cp >= 50220 && cp <= 50229) || cp == 52936 || (cp >= 57002 && cp <= 57011) || cp == 65000;
}

}  // namespace

EncodingConverter::EncodingConverter(std::string_view encoding) {
  UINT cp = CodePageOf(encoding);
  // The two UTF-16 pages are accepted without asking Windows because Convert decodes them itself.
  // 0 has to be refused explicitly: as a code page number it means the system's default one, not
  // an unknown encoding.
  if (cp == 1200 || cp == 1201 || (cp != 0 && IsValidCodePage(cp))) state_ = cp;
}

// state_ is a plain code page number here, so there is nothing to release.
EncodingConverter::~EncodingConverter() = default;

std::optional<std::string> EncodingConverter::Convert(std::string_view text) {
  if (!ok()) return std::nullopt;
  if (text.empty()) return std::string();
  const UINT cp = static_cast<UINT>(state_);
  std::wstring wide;
  if (cp == 1200 || cp == 1201) {
    // UTF-16 is not a code page MultiByteToWideChar takes.
    if (text.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); i += 2) {
      auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
      // The bytes 41 00 under 1200, or 00 41 under 1201, both give the unit 0x0041, "A".
      wide += static_cast<wchar_t>(cp == 1200 ? (b << 8 | a) : (a << 8 | b));
    }
    // Unpaired surrogates are invalid.
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                            nullptr, nullptr) == 0) {
      return std::nullopt;
    }
  } else {
    const DWORD flags = NoStrictMode(cp) ? 0 : MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // Under the strict flag, input that is invalid in the page already makes the measuring call
    // return 0, so the text is refused before wide is allocated.
    if (n == 0) return std::nullopt;
    wide.assign(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), wide.data(), n) == 0) {
      return std::nullopt;
    }
  }
  // Both branches leave UTF-16 in wide, so the last step to UTF-8 is the same for every encoding.
  return Narrow(wide);
}

// Schannel verifies against Windows' own store when no file is named.
CertificateStore SystemCertificateStore() { return {}; }

}  // namespace quorvix::platform

#endif  // _WIN32
