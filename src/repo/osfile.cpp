#include "repo/osfile.h"

#include "support/files.h"
#include "support/platform.h"

namespace quorvix::repo {

Error OsError(std::string_view op, const std::string& path, int err) {
  std::string msg(op);
  if (!path.empty()) msg += " " + path;
  return Error(msg + ": " + platform::ErrorText(err), ErrorCode::IO);
}

int ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  auto text = quorvix::ReadRegularFile(path);
  if (!text) return text.error().err;
  out = std::move(*text);
  return 0;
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
