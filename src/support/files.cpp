/*
 * Reads a whole regular file into a string, chunk by chunk, under a size limit. Each failure
 * carries the step that failed and an errno value.
 */
#include "support/files.h"

#include <cerrno>
#include <cstdint>

#include "support/platform.h"

namespace quorvix {

std::expected<std::string, FileReadError> ReadRegularFile(const std::string& path, size_t max_size) {
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(FileReadError{"open", file.error()});
  auto st = file->Status();
  if (!st) return std::unexpected(FileReadError{"stat", st.error()});
  if (st->kind == platform::FileKind::Directory) return std::unexpected(FileReadError{"read", EISDIR});
  if (st->kind != platform::FileKind::Regular) return std::unexpected(FileReadError{"read", EINVAL});
  // Refuses a file already known to be too big before memory is reserved for it.
  if (st->size > max_size) return std::unexpected(FileReadError{"read", EFBIG});
  std::string text;
  if (st->size > 0) text.reserve(static_cast<size_t>(st->size));
  char buf[65536];
  // Runs until a read yields nothing, not until the measured size is reached. Text never grows
  // past max_size, so the subtraction below cannot wrap.
  while (true) {
    auto n = file->Read(buf, sizeof buf);
    if (!n) return std::unexpected(FileReadError{"read", n.error()});
    if (*n == 0) break;
    // The file may have grown since it was measured.
    if (*n > max_size - text.size()) return std::unexpected(FileReadError{"read", EFBIG});
    text.append(buf, *n);
  }
  return text;
}

}  // namespace quorvix
