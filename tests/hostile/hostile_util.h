#pragma once

// Helpers of the hostile-input tests: running the binary under a watchdog with
// its peak memory, writing raw objects into a repository.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/push.h"
#include "common/testutil.h"

namespace hostile {

struct Measured {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long max_rss_kb = 0;     // peak resident set of the child
  bool timed_out = false;  // killed by the watchdog: the run hung
};

// Runs the built binary like qxtest::RunQuorvix (empty HOME, no QUORVIX_* variables,
// no proxy for the loopback services), without inherited trust settings, with both
// streams going to files, and kills it when it runs past `limit`. With
// `memory_mb`, its memory is limited too: a plain build's address space (as
// `ulimit -v` does); the sanitizer build's resident size and largest single
// allocation, as AddressSanitizer reserves more address space at start than any
// such limit allows (exceeding them ends it with AddressSanitizer's own status).
Measured RunBinary(const std::vector<std::string>& args, const std::string& cwd, const qxtest::EnvChanges& env = {},
                   std::chrono::seconds limit = std::chrono::seconds(120), long memory_mb = 0);

// The binary the tests run: the one named by QUORVIX_PLAIN_BINARY (`./dev test`
// gives the release build, without sanitizers, for the tests that need it), else
// this build's.
std::string BinaryUnderTest();
// Whether that binary was built without AddressSanitizer, whose allocator ends
// the process where a plain one throws std::bad_alloc.
bool PlainBinary();
// Exit status of a run that AddressSanitizer ended under a memory limit.
inline constexpr int kSanitizerStatus = 86;

// The message of the first "Error: " line of what a failed command writes to
// standard error.
std::string FirstErrorMessage(const std::string& err);

// Writes an object ("commit", "tree", "blob") into the repository whose
// administrative directory is `git_dir`; returns its hash text.
std::string WriteObject(const std::string& git_dir, const std::string& type, std::string_view content);
// One tree entry as stored: mode, name, NUL, 20 raw bytes.
std::string TreeEntry(const std::string& mode, const std::string& name, const std::string& hex);
// A commit object's text with fixed, readable signatures.
std::string CommitText(const std::string& tree, const std::vector<std::string>& parents, const std::string& message,
                       long long when = 1704110400);
std::string LooseObjectPath(const std::string& git_dir, const std::string& hex);
// Replaces a file (loose objects are read-only) with `content`.
void Overwrite(const std::string& path, const std::string& content);

}  // namespace hostile
