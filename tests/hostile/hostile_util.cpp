/*
 * Runs the tested program in a child process under a time limit and an optional memory limit, and
 * builds raw git objects for the tests. RunBinary prepares arguments, environment and output
 * paths, forks, polls until the child ends, and then reads back the files that took its output.
 * BinaryUnderTest and PlainBinary consult the same variable and must agree, because the kind of
 * build decides how memory is limited.
 */
#include "hostile/hostile_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/objects.h"

namespace hostile {

namespace fs = std::filesystem;

std::string BinaryUnderTest() {
  // An empty variable counts as unset here and in PlainBinary.
  const char* plain = std::getenv("QUORVIX_PLAIN_BINARY");
  return plain != nullptr && *plain != '\0' ? std::string(plain) : qxtest::QuorvixBinary();
}

bool PlainBinary() {
  const char* plain = std::getenv("QUORVIX_PLAIN_BINARY");
  // The variable's presence alone decides, so it must name a build without AddressSanitizer.
  // Otherwise the binary comes from this build, and the macro seen by this file answers for it.
  if (plain != nullptr && *plain != '\0') return true;
#ifdef __SANITIZE_ADDRESS__
  return false;
#else
  return true;
#endif
}

Measured RunBinary(const std::vector<std::string>& args, const std::string& cwd, const qxtest::EnvChanges& env,
                   std::chrono::seconds limit, long memory_mb) {
  qxtest::TempDir streams;
  // No inherited trust settings.
  qxtest::EnvChanges changes = {
      {"SSL_CERT_FILE", std::nullopt},
      {"SSL_CERT_DIR", std::nullopt},
  };
  if (memory_mb > 0 && !PlainBinary()) {
    const std::string mb = std::to_string(memory_mb);
    // A small quarantine: what AddressSanitizer keeps of freed memory is its own, not the run's.
    changes["ASAN_OPTIONS"] = "hard_rss_limit_mb=" + mb + ":max_allocation_size_mb=" + mb +
                              ":quarantine_size_mb=16:exitcode=" + std::to_string(kSanitizerStatus);
  }
  // The caller's values go in last and so replace the defaults above, ASAN_OPTIONS included.
  for (const auto& [k, v] : env) changes[k] = v;
  const qxtest::EnvChanges all = qxtest::QuorvixEnv(changes);
  std::vector<std::string> env_strings = qxtest::EnvironmentWith(all);
  std::vector<char*> envp;
  // The pointers refer into env_strings, which must stay unchanged until execve; the same holds
  // for argv and argv_strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  if (qxtest::WindowsBuild()) {
    argv_strings = qxtest::QuorvixCommand(args, all);
  } else {
    argv_strings = {BinaryUnderTest()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  }
  // wine reserves more address space than any limit a test would set.
  const bool limit_address_space = memory_mb > 0 && PlainBinary() && !qxtest::WindowsBuild();
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::string out_path = streams / "out", err_path = streams / "err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // With /dev/null as input, a program that reads gets end of file instead of waiting on the
    // terminal.
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Codes 124 to 127 tell a failed setup step apart: 124 limit, 125 streams, 126 directory, 127
    // exec. _exit leaves the stdio buffers copied from the parent unflushed, so nothing is written
    // twice.
    if (in < 0 || out < 0 || err < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // Set just before execve, which keeps the limit. The shift turns MiB into bytes: 1024 becomes
    // 1073741824.
    if (limit_address_space) {
      const rlimit lim{static_cast<rlim_t>(memory_mb) << 20, static_cast<rlim_t>(memory_mb) << 20};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(124);
    }
    // Returns only on failure. It does not search PATH, and a relative argv[0] would be resolved
    // after the chdir above.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Measured m;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  rusage ru{};
  for (;;) {
    pid_t got = wait4(pid, &st, WNOHANG, &ru);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    // After the kill the loop goes on until wait4 has reaped the child, which also fills in ru;
    // the flag keeps the signal from being sent again.
    if (!m.timed_out && std::chrono::steady_clock::now() > deadline) {
      m.timed_out = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child killed by SIGKILL (9) gives 137.
  m.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  m.max_rss_kb = ru.ru_maxrss;
  m.out = qxtest::ReadFile(out_path);
  m.err = qxtest::ReadFile(err_path);
  return m;
}

std::string FirstErrorMessage(const std::string& err) {
  if (!err.starts_with("Error: ")) return "";
  // For "Error: bad\nmore" the newline is at 10, so 3 characters are taken: "bad". Without a
  // newline the count is huge and substr stops at the end.
  return err.substr(7, err.find('\n') - 7);
}

std::string WriteObject(const std::string& git_dir, const std::string& type, std::string_view content) {
  return qxtest::WriteLooseObject(git_dir + "/objects", type, content);
}

std::string TreeEntry(const std::string& mode, const std::string& name, const std::string& hex) {
  std::string out = mode + " " + name;
  out.push_back('\0');
  // Takes two hex digits per byte, so "1f" becomes 0x1f; hex must hold 40 digits.
  for (size_t i = 0; i < 40; i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string CommitText(const std::string& tree, const std::vector<std::string>& parents, const std::string& message,
                       long long when) {
  std::string out = "tree " + tree + "\n";
  for (const auto& p : parents) out += "parent " + p + "\n";
  out += "author Alice <alice@example.com> " + std::to_string(when) + " +0000\n";
  out += "committer Carol <carol@example.com> " + std::to_string(when) + " +0000\n\n" + message + "\n";
  return out;
}

std::string LooseObjectPath(const std::string& git_dir, const std::string& hex) {
  // The first two digits name the directory: "ab12..." is stored as "ab/12...".
  return git_dir + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

void Overwrite(const std::string& path, const std::string& content) {
  // Has to come before the write, which a read-only file would refuse; it throws if the file does
  // not exist.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  qxtest::WriteFile(path, content);
}

}  // namespace hostile
