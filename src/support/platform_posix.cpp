// The platform layer on Linux and other POSIX systems.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "support/platform.h"
#if defined(__linux__)
#include <sys/prctl.h>
#endif

// Implements the platform interface with POSIX calls, from file status, reading and mapping to
// child processes, lexical path cleaning, interrupts and iconv conversion. Failures travel as
// errno values inside Expected. Stat, LinkStat and InputFile::Status all classify through
// StatusOf, so a file gets the same kind whichever way it is examined. InputFile and MappedFile
// own a descriptor and a mapping, and give them up on destruction or move assignment.
// WatchInterrupts and UnwatchInterrupts share file-level state with a signal handler, so that
// state must be filled before the handler is installed.
extern char** environ;

namespace quorvix::platform {

namespace {

FileStatus StatusOf(const struct stat& st) {
  FileStatus out;
  if (S_ISREG(st.st_mode)) {
    out.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = FileKind::Link;
  }
  // A size that is not positive is stored as 0; the cast alone would turn a negative one into a
  // huge number.
  out.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.index = static_cast<uint64_t>(st.st_ino);
  return out;
}

}  // namespace

Expected<FileStatus> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return StatusOf(st);
}

Expected<FileStatus> LinkStat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return StatusOf(st);
}

Expected<std::vector<std::string>> ListDirectory(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells the two apart, so it
  // has to be 0 before the loop starts.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Taken before closedir, which may overwrite errno.
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  return names;
}

Expected<InputFile> InputFile::Open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  return InputFile(fd);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

Expected<FileStatus> InputFile::Status() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(errno);
  return StatusOf(st);
}

Expected<size_t> InputFile::Read(char* buffer, size_t size) {
  // Only a read that a signal interrupted is tried again. A short count is returned as it is, so
  // one call need not fill the buffer.
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Expected<MappedFile> MappedFile::Map(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  int err = 0;
  // Stays MAP_FAILED in the branches that never reach mmap, so the single check after the close
  // covers every failure.
  void* p = MAP_FAILED;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
    // mmap refuses a length of 0, so an empty file is turned away here with EINVAL. A directory
    // gets its own code so that a caller can tell it apart.
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // Kept in err because the close that follows may change errno.
    if (p == MAP_FAILED) err = errno;
  }
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) return std::unexpected(err);
  MappedFile out;
  out.data_ = static_cast<const uint8_t*>(p);
  out.size_ = static_cast<size_t>(st.st_size);
  return out;
}

void MappedFile::reset() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  // Cleared so that a second reset, as in the destructor after a move assignment, finds nothing to
  // unmap.
  data_ = nullptr;
  size_ = 0;
}

void MappedFile::Release() const {
  // The pages were never written, so dropping them loses nothing: the next access reads them from
  // the file again.
  if (data_ != nullptr) ::madvise(const_cast<uint8_t*>(data_), size_, MADV_DONTNEED);
}

Expected<std::string> CurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // The size tested is the one that just failed. The buffer doubles from 4096 up to 2 MiB; when
    // even that is too small, ERANGE goes to the caller.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::unexpected(errno);
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be copied and
  // then released with free.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

bool OwnedByCurrentUser(const std::string& path, std::string_view sudo_uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  uid_t uid = ::geteuid();
  // For root, uid is replaced by the id in sudo_uid. With "1000", a path owned by 1000 passes and
  // one owned by 1001 does not. With "1000x" uid stays 0, and since ownership by root was already
  // answered above, the result is false.
  if (uid == 0) {
    if (st.st_uid == 0) return true;
    // git's reading of SUDO_UID, strtoul's leniency included.
    if (!sudo_uid.empty()) {
      std::string text(sudo_uid);
      char* end = nullptr;
      // strtoul reports an overflow through errno only, so an older value there would make a good
      // number look bad.
      errno = 0;
      unsigned long id = std::strtoul(text.c_str(), &end, 10);
      if (*end == '\0' && errno == 0) uid = static_cast<uid_t>(id);
    }
  }
  return st.st_uid == uid;
}

Expected<int> RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which outlive the call. The cast only satisfies the
  // signature: posix_spawnp does not write to the arguments.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error code instead of setting errno, so rc is what gets passed on.
  if (int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0) {
    return std::unexpected(rc);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGINT (2) gives 130, the number shells report.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

#ifdef __APPLE__
const char* const kSystemName = "macos";
#else
const char* const kSystemName = "linux";
#endif

// ---- Paths ------------------------------------------------------------------------

const char kPathSeparator = '/';
const char kPathListSeparator = ':';

bool IsPathSeparator(char c) { return c == '/'; }

size_t RootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

// Splits the joined text at '/' and keeps the elements on a stack. "/home/u/../v/./w/" pushes home
// and u, drops u at "..", pushes v and w, and gives "/home/v/w". The file system is not asked, so
// ".." after a symbolic link removes the link's name and does not lead to the parent of its
// target.
Expected<std::string> AbsolutePath(std::string_view path) {
  std::string joined;
  if (RootLength(path) > 0) {
    joined = path;
  } else {
    auto cwd = CurrentDirectory();
    if (!cwd) return cwd;
    joined = *cwd;
    if (!path.empty()) joined += "/" + std::string(path);
  }
  // These are views into joined, which must not change until out has been built from them.
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  // Nothing left on the stack means the root itself, as for "/" or "/a/..".
  if (out.empty()) out = "/";
  return out;
}

std::string StoredCasePath(const std::string& path) { return path; }

bool SamePathText(std::string_view a, std::string_view b) { return a == b; }

// ---- Users and the environment --------------------------------------------------

const char* const kHomeVariable = "HOME";
const char* const kHomeUnsetMessage = "$HOME is not defined";

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void UnsetEnvironmentVariable(const char* name) { ::unsetenv(name); }

std::optional<std::string> UserHome(const std::string& name) {
  // The strings of pw lie in this buffer, so pw_dir is copied out before the function returns. An
  // entry too large for it makes the call fail and gives nullopt, the same answer as for an
  // unknown user.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

void ProtectSecrets() {
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// ---- Process and console --------------------------------------------------------

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

namespace {

int DescriptorOf(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

constexpr int kSignals[] = {SIGINT, SIGTERM};
// Signal dispositions belong to the process, and a handler reaches only static
// storage: this state is the process's.
const char* farewell_text = nullptr;
const volatile std::sig_atomic_t* farewell_pending = nullptr;
// True while saved_actions holds the dispositions to give back.
bool watching = false;
struct sigaction saved_actions[std::size(kSignals)];

// Writes the farewell, then ends the process as the signal would have: with the
// default action, so that the status is the usual one. Only async-signal-safe calls.
extern "C" void farewellAndReraise(int sig) {
  if (farewell_pending != nullptr && *farewell_pending != 0 && farewell_text != nullptr) {
    // The result is dropped on purpose: the process is about to end, and a failed write could not
    // be reported anywhere.
    ssize_t written = ::write(STDERR_FILENO, farewell_text, std::strlen(farewell_text));
    static_cast<void>(written);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);  // delivered when the handler returns and unblocks it
}

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(DescriptorOf(stream)) != 0; }

std::optional<size_t> TerminalColumns(Stream stream) {
  struct winsize ws {};
  // A terminal may answer the request with 0 columns; that counts as unknown, so callers never
  // receive a width of 0.
  if (::ioctl(DescriptorOf(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

// The text and the flag are stored before the handler is installed, so the handler cannot run
// without them. A repeated call only replaces these two: saving the actions again would record
// this file's own handler as the earlier one.
void WatchInterrupts(const char* farewell, const volatile std::sig_atomic_t* pending) {
  farewell_text = farewell;
  farewell_pending = pending;
  if (watching) return;
  watching = true;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = farewellAndReraise;
    sigemptyset(&action.sa_mask);
    // Passing no new action only reads the present one. Installing first and checking afterwards
    // would catch a signal that was meant to be ignored for a moment.
    sigaction(kSignals[i], nullptr, &saved_actions[i]);
    // A signal the parent told us to ignore (a background job) stays ignored.
    if (saved_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
}

void UnwatchInterrupts() {
  // Without a preceding WatchInterrupts, saved_actions holds nothing worth restoring. For an
  // ignored signal the saved action is SIG_IGN itself, so the loop can treat both signals alike.
  if (!watching) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_actions[i], nullptr);
  watching = false;
}

// ---- Text encodings ----------------------------------------------------------------

namespace {
iconv_t Descriptor(intptr_t state) { return reinterpret_cast<iconv_t>(state); }
}  // namespace

EncodingConverter::EncodingConverter(std::string_view encoding) {
  // The name comes from outside: a '/' would let it choose iconv's
  // transliteration or ignore modes, which silently alter the text.
  if (encoding.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return;
  // The copy supplies the terminating zero that iconv_open needs and a string_view does not
  // promise. An embedded zero, which would cut the name short, was refused by the check above.
  iconv_t cd = ::iconv_open("UTF-8", std::string(encoding).c_str());
  if (cd != reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1))) state_ = reinterpret_cast<intptr_t>(cd);
}

EncodingConverter::~EncodingConverter() {
  if (ok()) ::iconv_close(Descriptor(state_));
}

std::optional<std::string> EncodingConverter::Convert(std::string_view text) {
  if (!ok()) return std::nullopt;
  if (text.empty()) return std::string();
  iconv_t cd = Descriptor(state_);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  constexpr size_t kFailed = static_cast<size_t>(-1);
  // A first guess: 3 bytes of input get 28 bytes of room. When that is not enough, iconv stops
  // with E2BIG and the loop doubles it.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  size_t used = 0;
  bool flushing = false;  // input done: write what a stateful encoding still holds
  for (;;) {
    char* dst = out.data() + used;
    size_t out_left = out.size() - used;
    size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &dst, &out_left) : ::iconv(cd, &in, &in_left, &dst, &out_left);
    // iconv advances its pointers even when it stops with E2BIG, so what it wrote so far counts
    // and the input goes on where it stopped. dst is worked out afresh on each turn because resize
    // may move the buffer.
    used = out.size() - out_left;
    if (r == kFailed) {
      if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not valid in the encoding
      out.resize(out.size() * 2);
      continue;
    }
    if (flushing) break;
    flushing = true;
  }
  out.resize(used);
  return out;
}

CertificateStore SystemCertificateStore() {
  // The places Go's and curl's own builds probe, bundles before the directory.
  static const std::vector<CertificatePlace> places = {
      {"/etc/ssl/certs/ca-certificates.crt", false},                 // Debian, Ubuntu, Gentoo, Arch
      {"/etc/pki/tls/certs/ca-bundle.crt", false},                   // Fedora, RHEL 6
      {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", false},  // RHEL 7 and later, CentOS
      {"/etc/ssl/ca-bundle.pem", false},                             // openSUSE
      {"/etc/ssl/cert.pem", false},                                  // Alpine
      {"/etc/ssl/certs", true},
  };
  return FirstCertificateStore(places);
}

}  // namespace quorvix::platform

#endif  // _WIN32
