#pragma once

// Small file-system helpers of the repository reader. Errors carry the operating
// system's text in the usual "op path: reason" form.

#include <cerrno>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvix::repo {

// "open /x/HEAD: permission denied": the reason is strerror's text with a
// lower-case first letter, as command-line tools usually print it.
Error OsError(std::string_view op, const std::string& path, int err);

// Reads a whole regular file into `out`. Returns 0 or an errno value:
// ENOENT/ENOTDIR when the path does not exist, EISDIR for a directory, EINVAL for
// anything else that is not a regular file (a FIFO would block the reader).
int ReadRegularFile(const std::string& path, std::string& out);

// True for the errno values that mean "there is nothing at this path".
inline bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Lexically cleaned absolute path: `path` joined to the working directory when
// relative, then ".", ".." and repeated separators resolved without touching the
// file system, in the system's own form (platform::AbsolutePath).
Result<std::string> AbsolutePath(std::string_view path);

// The working directory as the operating system reports it.
Result<std::string> WorkingDirectory();

}  // namespace quorvix::repo
