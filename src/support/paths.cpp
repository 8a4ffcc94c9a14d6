/*
 * Takes path strings apart and joins them. BaseName accepts both slashes and Windows volume names
 * on every platform, while JoinPath writes the platform's separator and JoinTreePath always writes
 * '/'. ExpandHome only finds the home directory and leaves the joining to JoinPath.
 */
#include "support/paths.h"

#include <algorithm>

#include "support/platform.h"

namespace quorvix {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Length of the leading volume name of a Windows path.
size_t VolumeNameLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return 2;
  // \\?\, \\.\ and \??\ device prefixes, together with the component after them.
  auto component_end = [&](size_t from) {
    size_t i = from;
    while (i < p.size() && !IsSep(p[i])) ++i;
    return i;
  };
  if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == '.' || p[2] == '?') && IsSep(p[3])) {
    // For \\?\C:\dir this is 6, the prefix and the C: after it.
    return component_end(4);
  }
  if (p.size() >= 4 && p[0] == '\\' && p[1] == '?' && p[2] == '?' && p[3] == '\\') {
    return component_end(4);
  }
  // UNC: \\host\share
  if (p.size() >= 3 && IsSep(p[0]) && IsSep(p[1]) && !IsSep(p[2])) {
    size_t host_end = component_end(2);
    if (host_end >= p.size()) return 0;  // no share: not a UNC prefix
    size_t share_start = host_end + 1;
    if (share_start >= p.size() || IsSep(p[share_start])) return 0;
    // For \\host\share\dir, host_end is 6 and share_start 7, so the volume name is the first 12
    // characters.
    return component_end(share_start);
  }
  return 0;
}

}  // namespace

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
  // The volume goes before the last separator is looked for, so "C:a.txt" gives "a.txt". "C:\" has
  // already lost its separator, is emptied here and ends as a single backslash.
  path.remove_prefix(std::min(VolumeNameLength(path), path.size()));
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return std::string(path);
}

Result<std::string> ExpandHome(std::string_view path, std::string_view home_dir) {
  if (path.size() < 2 || path[0] != '~') return std::string(path);
  size_t slash = path.find('/');
  // Without a slash nothing is expanded: "~" and "~user" come back as they are.
  if (slash == std::string_view::npos) return std::string(path);
  std::string user(path.substr(1, slash - 1));
  std::string home;
  // "~/x" has its slash at 1, which leaves the user empty and selects home_dir; "~user/x" looks up
  // "user" instead.
  if (user.empty()) {
    if (home_dir.empty()) return Fail(platform::kHomeUnsetMessage, ErrorCode::Usage);
    home = home_dir;
  } else {
    auto found = platform::UserHome(user);
    if (!found) return Fail("user: unknown user " + user, ErrorCode::Usage);
    home = std::move(*found);
  }
  return JoinPath(home, path.substr(slash + 1));
}

std::string ShownPath(std::string_view path) {
  std::string out(path);
  if (platform::kPathSeparator != '/') std::replace(out.begin(), out.end(), '/', platform::kPathSeparator);
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // The early return for an empty dir guarantees that back() has a character to look at. A dir
  // such as "/" gets no second separator.
  if (!platform::IsPathSeparator(out.back())) out += platform::kPathSeparator;
  out += name;
  return out;
}

std::string JoinTreePath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // Added without looking at the end of `dir`, so callers must pass it without a trailing slash:
  // "a/" and "b" would give "a//b".
  out += '/';
  out += name;
  return out;
}

}  // namespace quorvix
