#pragma once

// Shared helpers for the tests: temporary directories, running processes
// (the built binary, git), and building fixture repositories with git.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied, as NAME=value texts.
std::vector<std::string> EnvironmentWith(const EnvChanges& changes);

// The changes RunQuorvix makes (an empty HOME, no QUORVIX_* variable but
// QUORVIX_RETRY_DELAY_MS=0, so that retries do not wait, no NO_COLOR or
// CLICOLOR_FORCE, none of the variables that name a CI's branch, and no proxy
// for the local test service), then `env`.
EnvChanges QuorvixEnv(const EnvChanges& env = {});

// Runs argv[0] (searched on PATH) and collects both streams.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "", const EnvChanges& env = {},
              const std::string& input = "");

// Runs the built quorvix binary with a clean configuration environment:
// HOME points at `home` (or an empty temporary directory) and no QUORVIX_* variable leaks in.
RunResult RunQuorvix(const std::vector<std::string>& args, const std::string& cwd = "", EnvChanges env = {});

// The binary under test: the Linux build's, or the Windows executable that
// QUORVIX_TEST_WINDOWS_EXE names (./dev test runs the black-box suites, label
// "binary", against it under wine, through QUORVIX_TEST_WINE and the launcher
// QUORVIX_TEST_WINDOWS_LAUNCHER names).
std::string QuorvixBinary();
bool WindowsBuild();
// Skips a black-box test that only makes sense against the Linux build.
#define QX_LINUX_ONLY(why)                                   \
  if (qxtest::WindowsBuild()) {                              \
    GTEST_SKIP() << "only against the Linux build: " << why; \
  }
// The command that runs the binary under test with `args` in the environment
// `env` (QuorvixEnv's): the binary itself, or wine running the launcher, which
// gives the executable USERPROFILE from HOME (unset when HOME is).
std::vector<std::string> QuorvixCommand(const std::vector<std::string>& args, const EnvChanges& env);
// An absolute path as the binary under test shows it: unchanged, or for the
// Windows executable in wine's Windows form (/tmp/x -> Z:\tmp\x).
std::string ShownPath(const std::string& path);
std::string SourceDir();

// A UTF-8 path as the standard library's path (on Windows its narrow strings
// would be read in the system's code page), and back.
std::filesystem::path NativePath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

// Sets (a value) or removes (nullopt) a variable of this process's environment.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Environment changes of this process for one scope: undone, in reverse, at its end.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvChanges& changes);
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) : ScopedEnv(EnvChanges{{name, value}}) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

// No proxy between a client and the local test service: every run of the binary
// has it (QuorvixEnv), a test of the client in this process sets it (ScopedEnv).
EnvChanges NoProxyEnv();

// The rest of the line after the first `label` in `text`; empty when it is missing.
std::string LineAfter(const std::string& text, const std::string& label);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

// A repository built with the git command, isolated from the machine's git
// configuration, with fixed identities. Dates are given per commit.
class GitRepo {
 public:
  // Runs `git init` in `dir` (created when missing). `bare` makes a bare repository.
  explicit GitRepo(std::string dir, bool bare = false);

  const std::string& dir() const { return dir_; }
  // Runs git in the repository; fails the current test on a non-zero exit.
  std::string Git(const std::vector<std::string>& args, const EnvChanges& env = {}) const;
  // Same, but returns the whole result without asserting.
  RunResult TryGit(const std::vector<std::string>& args, const EnvChanges& env = {}) const;

  void Write(const std::string& rel, const std::string& content) const;
  void Remove(const std::string& rel) const;
  // Stages everything and commits; returns the new commit's hash.
  // `date` is a git date such as "2024-03-09T23:30:00 -0500".
  std::string Commit(const std::string& message, const std::string& date = "2024-01-01T12:00:00 +0000",
                     const std::string& author = "Alice <alice@example.com>") const;
  std::string Head() const;  // hash of HEAD's commit

  // Environment that pins identities and keeps the machine's config out.
  static EnvChanges BaseEnv();

 private:
  std::string dir_;
};

}  // namespace qxtest
