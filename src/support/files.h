#pragma once

// Reading whole files that come from outside: only regular files, checked on the
// opened file without blocking, so that a FIFO or a device named where a file is
// expected can neither hang the tool nor fill its memory.

#include <cstddef>
#include <expected>
#include <limits>
#include <string>

namespace quorvix {

// Why a file could not be read: the step that failed ("open", "stat" or "read")
// and an errno value. EISDIR: a directory; EINVAL: something else that is not a
// regular file; EFBIG: larger than the limit.
struct FileReadError {
  const char* step;
  int err;
};

// The whole content of the regular file at `path`, at most `max_size` bytes (a
// file that grows past the limit while it is read fails too).
std::expected<std::string, FileReadError> ReadRegularFile(const std::string& path,
                                                          size_t max_size = std::numeric_limits<size_t>::max());

}  // namespace quorvix
