/*
 * Gives tests what they need to drive a program from outside: scratch directories, child processes
 * with a controlled environment, and git repositories to work on. A run of the binary goes from
 * RunQuorvix through QuorvixEnv, which lays the caller's changes over a neutral base, and
 * QuorvixCommand, which builds the command line, to Run, written once for Windows and once for
 * POSIX. GitRepo reaches the same Run with a base environment of its own. Both base environments
 * keep one home directory each for the life of the process, so runs in one test program share it.
 */
#include "testutil.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#ifndef _WIN32
// POSIX leaves this declaration to the program; EnvironmentWith walks the array.
extern char** environ;
#endif

namespace qxtest {

namespace fs = std::filesystem;

fs::path NativePath(const std::string& utf8) {
  // The element type char8_t is what makes fs::path take the bytes as UTF-8.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Path(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

#ifdef _WIN32
// Tries names made of the process id and a counter until one is new. create_directory returns
// false without an error when the directory exists already, which leads to the next number; a real
// error throws and so ends the loop.
TempDir::TempDir() {
  static unsigned counter = 0;
  for (;;) {
    std::string name = "qxtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    fs::path dir = fs::temp_directory_path() / name;
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
      path_ = Utf8Path(fs::canonical(dir));
      return;
    }
    if (ec) throw std::runtime_error("cannot make a temporary directory");
  }
}
#else
TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X in place, so the template must be a writable
  // string.
  std::string tmpl = (fs::temp_directory_path() / "qxtest-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Symbolic links are resolved, so the path can be compared with one that a program has resolved
  // itself.
  path_ = fs::canonical(tmpl).string();
}
#endif

// Filesystem errors go to ec and are dropped, because an exception leaving a destructor would end
// the process.
TempDir::~TempDir() {
  std::error_code ec;
  // Fixtures may be made read-only; give write access back before removing.
  for (auto it = fs::recursive_directory_iterator(NativePath(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A directory gets its access back before the increment opens it; the other way round, the
    // walk would stop at one without read access.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator yields what lies below the root, not the root itself.
  fs::permissions(NativePath(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(NativePath(path_), ec);
}

// The map holds one value per name, so a change replaces the inherited entry instead of standing
// beside it, and the result comes out sorted by name.
std::vector<std::string> EnvironmentWith(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
#ifdef _WIN32
  char** const all = _environ;
#else
  char** const all = environ;
#endif
  for (char** e = all; *e != nullptr; ++e) {
    std::string kv(*e);
    // Only the first equals sign splits: A=b=c is the name A with the value b=c.
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  return env_strings;
}

#ifdef _WIN32
namespace {

// Converts in two calls, one to count the wide characters and one to fill the string. Empty input
// returns early because MultiByteToWideChar reports a length of zero as an error.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument of a command line, as CommandLineToArgvW reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument has to take the quoted way: written plainly it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      // The closing quote follows this run, so it is doubled to keep that quote from being read as
      // an escaped one.
      line.append(backslashes * 2, L'\\');
      break;
    }
    // Before a quote, the run is doubled and one more backslash escapes the quote itself: one
    // backslash and a quote become three and a quote.
    line.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += arg[i];
  }
  line += L'"';
}

}  // namespace

// Both streams go to temporary files, read when the child has ended.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, const EnvChanges& env,
              const std::string& input) {
  // Lives until the function returns, so the output files are still there when they are read
  // below.
  TempDir io;
  WriteFile(io / "in", input);
  std::wstring line;
  for (const std::string& a : argv) AppendQuoted(line, Wide(a));
  std::wstring block;
  // The terminator is added as a character; a string literal holding just a zero would add
  // nothing. One more zero after the last entry ends the block.
  for (const std::string& kv : EnvironmentWith(env)) block += Wide(kv) + L'\0';
  block += L'\0';
  // The child can use the three files only if their handles are inheritable and CreateProcessW is
  // told to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::string& name, bool write) {
    return CreateFileW(Wide(io / name).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
  };
  HANDLE in = open("in", false), out = open("out", true), err = open("err", true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring wcwd = Wide(cwd);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                                cwd.empty() ? nullptr : wcwd.c_str(), &si, &pi);
  // The child has its own copies. Closing these before the start is checked covers success and
  // failure alike.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  RunResult r;
  if (!started) {
    // The same status as the POSIX version gives when no exec succeeds.
    r.status = 127;
    return r;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.status = static_cast<int>(code);
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}
#else
// Forks a child on three pipes and collects both outputs in one poll loop, so a child that fills
// one pipe while the other stays quiet is not held up. Failures before the program starts show as
// exit statuses: 126 for the working directory, 127 for a command that cannot be executed.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, const EnvChanges& env,
              const std::string& input) {
  std::vector<std::string> env_strings = EnvironmentWith(env);
  // PATH lookup with the child's own environment.
  std::string path_var = "/usr/bin:/bin";
  for (const std::string& kv : env_strings) {
    if (kv.starts_with("PATH=")) path_var = kv.substr(5);
  }
  std::vector<char*> envp;
  // The pointers lead into env_strings, which must not change from here until the exec. The same
  // holds for args below.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC the child keeps only the copies dup2 makes, which do not carry the flag.
  // Otherwise it would hold the write end of its own input and never see that input end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (args[0].find('/') != std::string::npos) {
      execve(args[0].c_str(), argp.data(), envp.data());
    } else {
      std::stringstream ss(path_var);
      std::string d;
      // execve returns only on failure, so the loop goes on to the next directory: for git and
      // /usr/bin:/bin it tries /usr/bin/git, then /bin/git.
      while (std::getline(ss, d, ':')) {
        std::string cand = d + "/" + args[0];
        execve(cand.c_str(), argp.data(), envp.data());
      }
    }
    _exit(127);
  }
  // While the parent held the write ends of the output pipes, reading them would never reach the
  // end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child may exit without reading its input. The write then fails with EPIPE, handled below,
  // instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // Closing at once gives the child an immediate end of input; -1 marks the pipe as closed for the
  // loop.
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  RunResult r;
  int fds_open = 2;
  bool out_open = true, err_open = true;
  while (fds_open > 0 || in_pipe[1] >= 0) {
    pollfd p[3];
    int n = 0;
    // Places in p for this round, -1 for a stream no longer polled. With the output closed, the
    // error stream moves to 0 and the input to 1.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      out_i = n;
      p[n++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      err_i = n;
      p[n++] = {err_pipe[0], POLLIN, 0};
    }
    if (in_pipe[1] >= 0) {
      in_i = n;
      p[n++] = {in_pipe[1], POLLOUT, 0};
    }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      // A closed pipe may report POLLHUP without POLLIN; it still has to be read, since the read
      // of zero bytes is what closes the stream here.
      if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0) {
        into.append(buf, static_cast<size_t>(k));
      } else {
        open = false;
        --fds_open;
      }
    };
    drain(out_i, out_pipe[0], r.out, out_open);
    drain(err_i, err_pipe[0], r.err, err_open);
    if (in_i >= 0 && (p[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in_pipe[1], input.data() + written, input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // Closing the write end is how the child learns that the input is over; a failed write gives
      // up on the rest.
      if (k <= 0 || written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

#endif

std::string QuorvixBinary() {
  const char* windows = std::getenv("QUORVIX_TEST_WINDOWS_EXE");
  return windows != nullptr && *windows != '\0' ? windows : QUORVIX_BIN;
}

// Goes by the same variable as QuorvixBinary, not by the platform this was compiled for: a Linux
// test process may drive the Windows executable.
bool WindowsBuild() {
  const char* windows = std::getenv("QUORVIX_TEST_WINDOWS_EXE");
  return windows != nullptr && *windows != '\0';
}

std::string ShownPath(const std::string& path) {
  if (!WindowsBuild() || path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;  // wine's drive for the whole file system
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::vector<std::string> QuorvixCommand(const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> argv;
  if (WindowsBuild()) {
    // wine sets USERPROFILE from its prefix over what it is given: the launcher
    // sets it from HOME, as the test means it.
    const char* wine = std::getenv("QUORVIX_TEST_WINE");
    const char* launcher = std::getenv("QUORVIX_TEST_WINDOWS_LAUNCHER");
    argv = {wine != nullptr ? wine : "wine", launcher != nullptr ? launcher : "launcher.exe"};
    auto home = env.find("HOME");
    // Three cases: HOME mapped to nullopt unsets USERPROFILE, HOME with a value sets it in Windows
    // form, and HOME missing from env passes no option.
    if (home != env.end() && !home->second) {
      argv.insert(argv.end(), {"--unset", "USERPROFILE"});
    } else if (home != env.end()) {
      argv.insert(argv.end(), {"--set", "USERPROFILE=" + ShownPath(*home->second)});
    }
    argv.push_back("--");
  }
  argv.push_back(QuorvixBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
std::string SourceDir() { return QUORVIX_SOURCE_DIR; }

EnvChanges QuorvixEnv(const EnvChanges& env) {
  // Made on the first call and shared by later runs, so whatever one run writes under it is there
  // for the next.
  static TempDir empty_home;
  EnvChanges base = {
      {"HOME", empty_home.path()},
      {"QUORVIX_TOKEN", std::nullopt},
      {"QUORVIX_AUTH_TOKEN", std::nullopt},
      {"QUORVIX_API_ENDPOINT", std::nullopt},
      {"QUORVIX_CONFIG", std::nullopt},
      {"QUORVIX_REPOSITORY_URL", std::nullopt},
      {"QUORVIX_APP_URL", std::nullopt},
      {"CURL_CA_BUNDLE", std::nullopt},
      // Colour as the output decides, whatever the machine's own settings.
      {"NO_COLOR", std::nullopt},
      {"CLICOLOR_FORCE", std::nullopt},
      // No run waits for real between retries; a test may set its own value.
      {"QUORVIX_RETRY_DELAY_MS", "0"},
  };
  base.merge(NoProxyEnv());
  // A test run in CI must not see the branch that CI builds.
  for (const char* ci :
       {"GITHUB_HEAD_REF", "GITHUB_REF", "GITHUB_REF_NAME", "GITHUB_BASE_REF", "GITHUB_EVENT_NAME", "CI_COMMIT_BRANCH",
        "CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "CI_DEFAULT_BRANCH",
        "CI_MERGE_REQUEST_EVENT_TYPE", "BUILDKITE_BRANCH", "CIRCLE_BRANCH", "BRANCH_NAME"}) {
    base[ci] = std::nullopt;
  }
  // Comes last, so a caller's entry wins over the base, also when it is nullopt and removes the
  // variable.
  for (const auto& [k, v] : env) base[k] = v;
  return base;
}

RunResult RunQuorvix(const std::vector<std::string>& args, const std::string& cwd, EnvChanges env) {
  // Both calls below need the merged set: QuorvixCommand derives USERPROFILE from its HOME, which
  // the caller may not have given.
  EnvChanges all = QuorvixEnv(env);
  return Run(QuorvixCommand(args, all), cwd, all);
}

std::string LineAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  // On a last line without a newline, find gives npos and the oversized count makes substr run to
  // the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p = NativePath(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Covers a failed open too, since the write then leaves the stream in a failed state.
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream f(NativePath(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void MakeDirs(const std::string& path) { fs::create_directories(NativePath(path)); }

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Both the system's copy and the C library's, which getenv reads.
  SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
  _wputenv((Wide(name) + L"=" + (value ? Wide(*value) : L"")).c_str());
  // _wputenv takes an empty value as a removal, so the system's copy is set again for a child to
  // see the variable as empty.
  if (value && value->empty()) SetEnvironmentVariableW(Wide(name).c_str(), L"");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

ScopedEnv::ScopedEnv(const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name.c_str());
    // Copied before SetEnv runs, because changing the variable may invalidate the pointer getenv
    // returned.
    old_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    SetEnv(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = old_.rbegin(); it != old_.rend(); ++it) SetEnv(it->first, it->second);
}

EnvChanges NoProxyEnv() {
  // The service listens on 127.0.0.1, and on localhost for HTTPS.
  return {{"no_proxy", "127.0.0.1,localhost"}, {"NO_PROXY", "127.0.0.1,localhost"}};
}

// The home directory is empty and the system and global configuration are switched off. With
// identities, locale and time zone fixed as well, commit hashes depend on content, message, dates
// and parents, not on the machine.
EnvChanges GitRepo::BaseEnv() {
  static TempDir git_home;
  return {
      {"HOME", git_home.path()},
      {"XDG_CONFIG_HOME", git_home.path()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Alice"},
      {"GIT_AUTHOR_EMAIL", "alice@example.com"},
      {"GIT_COMMITTER_NAME", "Carol Committer"},
      {"GIT_COMMITTER_EMAIL", "carol@example.com"},
      {"LC_ALL", "C"},
      {"TZ", "UTC"},
  };
}

GitRepo::GitRepo(std::string dir, bool bare) : dir_(std::move(dir)) {
  // Must come first, because Run enters the directory before it starts git.
  fs::create_directories(NativePath(dir_));
  std::vector<std::string> args{"init", "-q", "-b", "main"};
  if (bare) args.push_back("--bare");
  Git(args);
  Git({"config", "core.autocrlf", "false"});
  Git({"config", "commit.gpgsign", "false"});
}

RunResult GitRepo::TryGit(const std::vector<std::string>& args, const EnvChanges& env) const {
  EnvChanges e = BaseEnv();
  for (const auto& [k, v] : env) e[k] = v;
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir_, e);
}

std::string GitRepo::Git(const std::vector<std::string>& args, const EnvChanges& env) const {
  RunResult r = TryGit(args, env);
  if (r.status != 0) {
    std::string cmd = "git";
    for (const auto& a : args) cmd += " " + a;
    // Records a failure without ending the test, so callers go on with whatever output there was.
    ADD_FAILURE() << cmd << " failed (" << r.status << "): " << r.err;
  }
  return r.out;
}

void GitRepo::Write(const std::string& rel, const std::string& content) const { WriteFile(dir_ + "/" + rel, content); }

void GitRepo::Remove(const std::string& rel) const { fs::remove_all(NativePath(dir_ + "/" + rel)); }

std::string GitRepo::Commit(const std::string& message, const std::string& date, const std::string& author) const {
  Git({"add", "-A"});
  size_t lt = author.find('<');
  std::string name = author.substr(0, lt == std::string::npos ? author.size() : lt);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string email = lt == std::string::npos ? "" : author.substr(lt + 1, author.find('>') - lt - 1);
  // The author varies per call while the committer stays the one from BaseEnv; both get the same
  // date. --allow-empty permits a commit that changes no file.
  Git({"commit", "-q", "--allow-empty", "--no-verify", "-m", message}, {{"GIT_AUTHOR_DATE", date},
                                                                        {"GIT_COMMITTER_DATE", date},
                                                                        {"GIT_AUTHOR_NAME", name},
                                                                        {"GIT_AUTHOR_EMAIL", email}});
  return Head();
}

std::string GitRepo::Head() const {
  std::string h = Git({"rev-parse", "HEAD"});
  while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
  return h;
}

}  // namespace qxtest
