#include "repo/osfile.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/files.h"

namespace quorvix::repo {

Error OsError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  std::string msg(op);
  if (!path.empty()) msg += " " + path;
  return Error(msg + ": " + reason, ErrorCode::IO);
}

int ReadRegularFile(const std::string& path, std::string& out, size_t max_size) {
  auto text = quorvix::ReadRegularFile(path, max_size);
  if (!text) {
    out.clear();
    return text.error().err;
  }
  out = std::move(*text);
  return 0;
}

Error ReadError(const std::string& path, int err, size_t max_size) {
  if (err == EFBIG) {
    return Error("read " + path + ": larger than " + std::to_string(max_size) + " bytes", ErrorCode::Unsupported);
  }
  return OsError("open", path, err);
}

Result<std::string> WorkingDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::unexpected(OsError("getcwd", "", errno));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> AbsolutePath(std::string_view path) {
  std::string joined;
  if (!path.empty() && path[0] == '/') {
    joined = path;
  } else {
    auto cwd = WorkingDirectory();
    if (!cwd) return cwd;
    joined = *cwd;
    if (!path.empty()) joined += "/" + std::string(path);
  }
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out = "/";
  return out;
}

}  // namespace quorvix::repo
