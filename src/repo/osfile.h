#pragma once

// Small file-system helpers of the repository reader. Errors carry the operating
// system's text in the usual "op path: reason" form.

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvix::repo {

// "open /x/HEAD: permission denied": the reason is strerror's text with a
// lower-case first letter, as command-line tools usually print it.
Error OsError(std::string_view op, const std::string& path, int err);

// The most read of each kind of file in a repository's directories. git reads
// them whole without a limit; these are far above what real repositories hold,
// and the size is checked on the opened file before a byte is read, so a huge
// (or sparse) file fails at once instead of filling the memory.
//
// HEAD, a loose reference, `commondir`, a ".git" file: one line, a hash or a
// path; a path is at most 4 KiB on Linux and some 96 KiB of UTF-8 on Windows.
constexpr size_t kMaxPointerFileSize = size_t{64} << 10;
// `config`, `config.worktree`, git's global and system files: kilobytes in
// practice; a section per branch for 300,000 tracked branches is some 30 MB.
constexpr size_t kMaxConfigFileSize = size_t{64} << 20;
// `packed-refs`: 60 to 100 bytes a reference, so hundreds of thousands of
// references are tens of MB; this holds millions, while the text and the list
// read from it stay well within 2 GB.
constexpr size_t kMaxPackedRefsSize = size_t{512} << 20;
// `shallow`: 41 bytes a boundary commit; this holds 6.5 million, more commits
// than any known history has.
constexpr size_t kMaxShallowFileSize = size_t{256} << 20;
// `objects/info/alternates`: a path a line, one or a few in practice; this holds
// 256 paths of the longest length Linux allows.
constexpr size_t kMaxAlternatesFileSize = size_t{1} << 20;

// Reads a whole regular file of at most `max_size` bytes into `out`. Returns 0
// or an errno value: ENOENT/ENOTDIR when the path does not exist, EISDIR for a
// directory, EINVAL for anything else that is not a regular file (a FIFO would
// block the reader), EFBIG when it is larger than `max_size`.
int ReadRegularFile(const std::string& path, std::string& out, size_t max_size);

// The error of a failed ReadRegularFile: "open PATH: reason", or for EFBIG
// "read PATH: larger than N bytes" with ErrorCode::Unsupported.
Error ReadError(const std::string& path, int err, size_t max_size);

// True for the errno values that mean "there is nothing at this path".
inline bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Lexically cleaned absolute path: `path` joined to the working directory when
// relative, then ".", ".." and repeated separators resolved without touching the
// file system, in the system's own form (platform::AbsolutePath).
Result<std::string> AbsolutePath(std::string_view path);

// The working directory as the operating system reports it.
Result<std::string> WorkingDirectory();

}  // namespace quorvix::repo
