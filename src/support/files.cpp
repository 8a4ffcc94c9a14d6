#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvix {

std::expected<std::string, FileReadError> ReadRegularFile(const std::string& path, size_t max_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(FileReadError{"open", errno});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileReadError{"stat", errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(FileReadError{"read", EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{"read", EINVAL});
  if (static_cast<uint64_t>(st.st_size) > max_size) return std::unexpected(FileReadError{"read", EFBIG});
  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileReadError{"read", errno});
    if (n == 0) break;
    // The file may have grown since it was measured.
    if (static_cast<size_t>(n) > max_size - text.size()) return std::unexpected(FileReadError{"read", EFBIG});
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace quorvix
