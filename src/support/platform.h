#pragma once

// What differs between the operating systems, behind one interface with one
// implementation per platform (platform_posix.cpp, platform_windows.cpp); the
// rest of the tool is one code path. Paths and texts are UTF-8 everywhere, and
// failures are errno values (ENOENT, EACCES, ...), mapped from Windows' codes,
// so that callers decide and messages read alike on every platform.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::platform {

template <typename T>
using Expected = std::expected<T, int>;

// ---- Files ------------------------------------------------------------------------

enum class FileKind { Regular, Directory, Link, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
  // Equal (device, index) pairs name one file, whatever the paths to it.
  uint64_t device = 0;
  uint64_t index = 0;
};

// The file at `path`, links followed. Never opens what it examines for reading:
// a FIFO, a console or a device is reported as FileKind::Other, without waiting.
Expected<FileStatus> Stat(const std::string& path);
// The same for the path itself: a symbolic link (on Windows any name-surrogate
// reparse point: symbolic links and junctions) is FileKind::Link.
Expected<FileStatus> LinkStat(const std::string& path);

// The names of a directory's entries, "." and ".." left out, in no defined order.
Expected<std::vector<std::string>> ListDirectory(const std::string& path);

// A file opened for reading. Opening never waits, whatever the path names (a
// FIFO, a device, a console): callers check Status() before they read.
class InputFile {
 public:
  static Expected<InputFile> Open(const std::string& path);
  InputFile(InputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  Expected<FileStatus> Status() const;
  // Up to `size` bytes; 0 at the end of the file.
  Expected<size_t> Read(char* buffer, size_t size);

 private:
  static constexpr intptr_t kNone = -1;
  explicit InputFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;
};

// A regular, non-empty file mapped read-only as a whole.
class MappedFile {
 public:
  MappedFile() = default;
  static Expected<MappedFile> Map(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Gives the mapping's resident pages back to the system; the content stays
  // mapped (read-only, so concurrent readers keep seeing the same bytes, and a
  // later read brings its pages back).
  void Release() const;

 private:
  void reset();  // unmaps; the platform's own
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The working directory as the system reports it.
Expected<std::string> CurrentDirectory();
// `path` with its symbolic links resolved, when it exists.
std::optional<std::string> RealPath(const std::string& path);
// Whether the file at `path` (a symbolic link itself, not its target) belongs to
// the user running this process, as git decides it before it trusts a
// repository. POSIX: by user id; for root, a path owned by root is root's, and so
// is one owned by the user whose id `sudo_uid` holds (SUDO_UID, which sudo sets;
// ignored unless a whole decimal number), so that `sudo` in one's own checkout
// works. Windows: by owner SID; a path owned by the Administrators group is an
// administrator's. False when the path cannot be examined.
bool OwnedByCurrentUser(const std::string& path, std::string_view sudo_uid);
// The system's text for an errno value, first letter in lower case, as
// command-line tools print it ("no such file or directory").
std::string ErrorText(int err);

// ---- Programs ---------------------------------------------------------------------

// Runs the program argv[0], searched on PATH, with the arguments argv[1..] each
// passed as one argument (no shell reads them), its standard streams this
// process's, and waits for it. Its exit status (a signal's death: 128 + the
// signal), or the errno of a start that failed (ENOENT: not found).
Expected<int> RunProgram(const std::vector<std::string>& argv);

// The system's name as the User-Agent gives it: "linux", "windows", "macos".
extern const char* const kSystemName;

// ---- Paths ------------------------------------------------------------------------

// The separator the system writes: '\' on Windows, '/' elsewhere. Windows reads
// both.
extern const char kPathSeparator;
// The separator of lists of paths in a variable (PATH, GIT_CEILING_DIRECTORIES).
extern const char kPathListSeparator;
bool IsPathSeparator(char c);
// Length of the root of an absolute path: "/" here; "C:\", "\\host\share\",
// "\\?\C:\" on Windows (the separator after it included when present). 0 for a
// relative path (and on Windows for a drive-relative "C:x" or rooted "\x").
size_t RootLength(std::string_view path);
// `path` made absolute against the working directory and cleaned lexically ("."
// and ".." resolved, separators single, none at the end but the root's), in the
// system's own form: "/home/u/repo", "C:\work\repo".
Expected<std::string> AbsolutePath(std::string_view path);
// An absolute `path` with each existing element written in the letter case the
// file system stores it in, and the drive letter in upper case, so that
// "z:\TMP\x" and "Z:\tmp\x" give one text on Windows; links are not followed.
// Elsewhere, and for elements that do not exist, the text is unchanged.
std::string StoredCasePath(const std::string& path);
// Whether two paths' texts name the same place as the system compares them
// (Windows ignores letter case).
bool SamePathText(std::string_view a, std::string_view b);

// ---- Users and the environment --------------------------------------------------

// The variable that names the user's home directory, and what is said when it
// is unset or empty.
extern const char* const kHomeVariable;
extern const char* const kHomeUnsetMessage;
// The value of an environment variable (UTF-8), or nullopt when it is unset.
std::optional<std::string> EnvironmentVariable(const char* name);
void UnsetEnvironmentVariable(const char* name);
// The home directory of the user `name`, as the system's account database says.
std::optional<std::string> UserHome(const std::string& name);
// Keeps the process's memory out of core dumps and away from other processes of
// the user, once it holds a secret (where the system offers it).
void ProtectSecrets();

// ---- Process and console --------------------------------------------------------

// The process's arguments as UTF-8, the program's name first (Windows: from the
// wide command line, whatever the console's code page).
std::vector<std::string> Arguments(int argc, char** argv);
// Makes standard output and error take UTF-8 and, on a console, escape sequences
// (Windows: virtual-terminal processing, wide writes to the console, no line-end
// translation). Call first thing.
void PrepareConsole();

enum class Stream { Output, Error };
// Whether the stream is a terminal that shows what the tool writes to one
// (escape sequences included).
bool IsTerminal(Stream stream);
// The terminal's width now, or nullopt when the stream is none.
std::optional<size_t> TerminalColumns(Stream stream);

// While `*pending` is non-zero, an interrupt (Ctrl-C, a termination request:
// SIGINT and SIGTERM, or the console's Ctrl-C, Ctrl-Break and close) first writes
// `farewell` (static storage) to standard error; the process then ends as the
// interrupt would have ended it. An interrupt the process was told to ignore
// stays ignored. Unwatch gives the interrupts back their earlier handling.
void WatchInterrupts(const char* farewell, const volatile std::sig_atomic_t* pending);
void UnwatchInterrupts();

// ---- Trusted certificates ---------------------------------------------------------

// Where TLS finds the certificates it trusts: a bundle of PEM certificates, a
// hashed directory of them, or both; empty when nothing is named.
struct CertificateStore {
  std::string file;
  std::string directory;
};
struct CertificatePlace {
  const char* path;
  bool directory;  // a hashed directory; else a bundle file
};
// The first of `places` that exists as what it is said to be (a regular file for
// a bundle, links followed); empty when none does.
CertificateStore FirstCertificateStore(const std::vector<CertificatePlace>& places);
// The system's own store: on Linux the first bundle or directory found where the
// distributions keep them (Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine);
// empty on Windows, where the TLS library (Schannel) reads Windows' store.
CertificateStore SystemCertificateStore();

// ---- Text encodings ----------------------------------------------------------------

// Converts text of a named encoding ("ISO-8859-1", "Shift_JIS", "cp1252", ...)
// to UTF-8: iconv where the C library has it, Windows' code pages there.
class EncodingConverter {
 public:
  explicit EncodingConverter(std::string_view encoding);
  ~EncodingConverter();
  EncodingConverter(const EncodingConverter&) = delete;
  EncodingConverter& operator=(const EncodingConverter&) = delete;

  // Whether the encoding is known.
  bool ok() const { return state_ != kUnknown; }
  // The converted text, or nullopt when `text` is not valid in the encoding.
  std::optional<std::string> Convert(std::string_view text);

 private:
  static constexpr intptr_t kUnknown = -1;
  intptr_t state_ = kUnknown;  // iconv's descriptor, or the Windows code page
};

}  // namespace quorvix::platform
