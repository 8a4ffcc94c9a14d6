/*
 * Adapts the platform and support file calls to the repository reader, turning their errno values
 * into Errors that name the operation and path.
 */
#include "repo/osfile.h"

#include "support/files.h"
#include "support/paths.h"
#include "support/platform.h"

namespace quorvix::repo {

// An empty path is left out, giving "getcwd: reason".
Error OsError(std::string_view op, const std::string& path, int err) {
  std::string msg(op);
  if (!path.empty()) msg += " " + ShownPath(path);
  return Error(msg + ": " + platform::ErrorText(err), ErrorCode::IO);
}

int ReadRegularFile(const std::string& path, std::string& out, size_t max_size) {
  // Qualified because the three-argument function here hides the outer one.
  auto text = quorvix::ReadRegularFile(path, max_size);
  if (!text) {
    // A failed read must not leave the caller's earlier text in place.
    out.clear();
    return text.error().err;
  }
  out = std::move(*text);
  return 0;
}

Error ReadError(const std::string& path, int err, size_t max_size) {
  // The size limit has its own wording and kind, so callers can tell it from an IO failure.
  if (err == EFBIG) {
    return Error("read " + ShownPath(path) + ": larger than " + std::to_string(max_size) + " bytes",
                 ErrorCode::Unsupported);
  }
  return OsError("open", path, err);
}

Result<std::string> WorkingDirectory() {
  auto cwd = platform::CurrentDirectory();
  if (!cwd) return std::unexpected(OsError("getcwd", "", cwd.error()));
  return std::move(*cwd);
}

Result<std::string> AbsolutePath(std::string_view path) {
  auto absolute = platform::AbsolutePath(path);
  if (!absolute) return std::unexpected(OsError("getcwd", "", absolute.error()));
  return std::move(*absolute);
}

}  // namespace quorvix::repo
