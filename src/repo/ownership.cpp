#include "repo/ownership.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "repo/osfile.h"
#include "support/paths.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

// git's limit on nested include.path files.
constexpr int kMaxIncludeDepth = 10;

// The path with symbolic links, "." and ".." resolved, as git's real_pathdup
// resolves a safe.directory value: the last component may be missing (so that
// "/srv/*" resolves to "/srv/*").
std::optional<std::string> RealPath(const std::string& path) {
  if (auto real = platform::RealPath(path)) return real;
  if (auto st = platform::Stat(path); st || st.error() != ENOENT) return std::nullopt;
  std::string trimmed = path;
  while (trimmed.size() > platform::RootLength(trimmed) + 1 && platform::IsPathSeparator(trimmed.back())) {
    trimmed.pop_back();
  }
  size_t slash = trimmed.size();
  while (slash > 0 && !platform::IsPathSeparator(trimmed[slash - 1])) --slash;
  if (slash == 0) return std::nullopt;
  std::string last = trimmed.substr(slash);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  auto parent = platform::RealPath(trimmed.substr(0, std::max(slash - 1, platform::RootLength(trimmed))));
  if (!parent) return std::nullopt;
  return JoinPath(*parent, last);
}

// Whether `path` begins with the directory `dir` (which ends in a separator),
// as the system compares paths.
bool Below(std::string_view path, std::string_view dir) {
  return path.size() >= dir.size() && platform::SamePathText(path.substr(0, dir.size()), dir);
}

// "~/x", "~name/x", "~" and "~name" as git interpolates a path value; nullopt
// when the home is unknown.
std::optional<std::string> ExpandTilde(const std::string& value, const std::string& home_dir) {
  if (!value.starts_with('~')) return value;
  std::string form = value.find('/') == std::string::npos ? value + "/" : value;
  auto expanded = ExpandHome(form, home_dir);
  if (!expanded) return std::nullopt;
  return *expanded;
}

// Appends the entries of the configuration file `path`, each include.path file
// read where it is named (`depth` includes deep, named in `from`), as git reads
// them. A missing or forbidden file is skipped, as git skips it.
Status ReadProtectedConfig(const std::string& path, const std::string& home_dir, int depth, const std::string& from,
                           std::vector<ConfigEntry>& out) {
  std::string text;
  int err = ReadRegularFile(path, text, kMaxConfigFileSize);
  if (IsMissing(err) || err == EACCES) return {};
  if (err != 0) return std::unexpected(ReadError(path, err, kMaxConfigFileSize));
  if (depth > kMaxIncludeDepth) {
    return Fail("exceeded maximum include depth (" + std::to_string(kMaxIncludeDepth) + ") while including " + path +
                    " from " + from + "; this might be due to circular includes",
                ErrorCode::Usage);
  }
  auto entries = ParseConfig(text);
  if (!entries) return Fail(entries.error().message() + " in file " + path, ErrorCode::Corrupt);
  for (ConfigEntry& e : *entries) {
    std::optional<std::string> include;
    if (e.name == "include.path" && e.has_value && !e.value.empty()) include = ExpandTilde(e.value, home_dir);
    out.push_back(std::move(e));
    if (!include) continue;
    if (platform::RootLength(*include) == 0) {
      size_t slash = path.size();
      while (slash > 0 && !platform::IsPathSeparator(path[slash - 1])) --slash;
      if (slash != 0) *include = path.substr(0, slash) + *include;
    }
    if (auto s = ReadProtectedConfig(*include, home_dir, depth + 1, path, out); !s) return s;
  }
  return {};
}

// A path as git's advice prints it for a shell (sq_quote_buf_pretty): as it is
// when it holds only letters, digits and +,-./:=@_^; else in single quotes, with
// ' and ! escaped.
std::string ShellQuoted(const std::string& path) {
  if (path.empty()) return "''";
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("+,-./:=@_^").find(static_cast<char>(c)) != std::string_view::npos;
  };
  bool needs = false;
  for (char c : path) needs = needs || !plain(static_cast<unsigned char>(c));
  if (!needs) return path;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'' || c == '!') {
      out += "'\\";
      out += c;
      out += '\'';
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool IsKeyChar(unsigned char c) { return std::isalnum(c) != 0 || c == '-'; }

// git_config_parse_key: "section[.subsection].key", the section and the key in
// lower case, the subsection as given.
Result<std::string> CanonicalKey(std::string_view key) {
  if (key.empty()) return Fail("empty config key", ErrorCode::Usage);
  const size_t last = key.rfind('.');
  if (last == std::string_view::npos || last == 0) {
    return Fail("key does not contain a section: " + std::string(key), ErrorCode::Usage);
  }
  if (last + 1 == key.size()) return Fail("key does not contain variable name: " + std::string(key), ErrorCode::Usage);
  std::string out(key);
  bool dot = false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c == '.') dot = true;
    if (!dot || i > last) {
      if (!IsKeyChar(c) || (i == last + 1 && std::isalpha(c) == 0)) {
        return Fail("invalid key: " + std::string(key), ErrorCode::Usage);
      }
      out[i] = static_cast<char>(std::tolower(c));
    } else if (c == '\n') {
      return Fail("invalid key (newline): " + std::string(key), ErrorCode::Usage);
    }
  }
  return out;
}

Status AddPair(std::string_view key, std::optional<std::string> value, std::vector<ConfigEntry>& out) {
  auto name = CanonicalKey(key);
  if (!name) return std::unexpected(name.error());
  out.push_back({std::move(*name), value.value_or(""), value.has_value()});
  return {};
}

// git's sq_dequote_step: one single-quoted word from `at`, with '\'' and '\!'
// between quoted parts; `at` is left after it (npos at the end of the text).
std::optional<std::string> Dequote(std::string_view text, size_t& at) {
  if (at >= text.size() || text[at] != '\'') return std::nullopt;
  std::string out;
  for (size_t i = at + 1;;) {
    if (i >= text.size()) return std::nullopt;
    const char c = text[i++];
    if (c != '\'') {
      out += c;
      continue;
    }
    if (i >= text.size()) {
      at = std::string_view::npos;
      return out;
    }
    if (text[i] == '\\' && i + 2 < text.size() && (text[i + 1] == '\'' || text[i + 1] == '!') && text[i + 2] == '\'') {
      out += text[i + 1];
      i += 3;
      continue;
    }
    at = i;
    return out;
  }
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

Status ParseParameters(std::string_view env, std::vector<ConfigEntry>& out) {
  const Error bogus("bogus format in GIT_CONFIG_PARAMETERS", ErrorCode::Usage);
  size_t at = 0;
  while (at != std::string_view::npos && at < env.size()) {
    auto key = Dequote(env, at);
    if (!key) return std::unexpected(bogus);
    if (at == std::string_view::npos || IsSpace(env[at])) {
      // Old style: 'key=value', or 'key' alone for true.
      const size_t eq = key->find('=');
      std::optional<std::string> value;
      std::string name = key->substr(0, eq);
      if (eq != std::string::npos) value = key->substr(eq + 1);
      std::string_view trimmed = name;
      while (!trimmed.empty() && IsSpace(trimmed.front())) trimmed.remove_prefix(1);
      while (!trimmed.empty() && IsSpace(trimmed.back())) trimmed.remove_suffix(1);
      if (trimmed.empty()) return Fail("bogus config parameter: " + *key, ErrorCode::Usage);
      if (auto s = AddPair(trimmed, std::move(value), out); !s) return s;
    } else if (env[at] == '=') {
      // New style: 'key'='value', or 'key'= for true.
      ++at;
      std::optional<std::string> value;
      if (at < env.size() && env[at] == '\'') {
        value = Dequote(env, at);
        if (!value || (at != std::string_view::npos && !IsSpace(env[at]))) return std::unexpected(bogus);
      } else if (at < env.size() && !IsSpace(env[at])) {
        return std::unexpected(bogus);
      }
      if (auto s = AddPair(*key, std::move(value), out); !s) return s;
    } else {
      return std::unexpected(bogus);
    }
    while (at != std::string_view::npos && at < env.size() && IsSpace(env[at])) ++at;
  }
  return {};
}

}  // namespace

Result<std::vector<ConfigEntry>> CommandLineConfig(
    const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  std::vector<ConfigEntry> out;
  auto fail = [](const std::string& why) {
    return Fail("unable to parse command-line config: " + why, ErrorCode::Usage);
  };
  if (auto count = lookup("GIT_CONFIG_COUNT")) {
    // strtoul as git calls it: leading white space and a sign are taken, and
    // nothing may follow the digits.
    std::string_view text = *count;
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    uint64_t n = 0;
    bool overflow = false;
    size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
      if (n > (uint64_t{1} << 40)) overflow = true;
      n = n * 10 + static_cast<uint64_t>(text[digits] - '0');
    }
    if (digits != text.size()) return fail("bogus count in GIT_CONFIG_COUNT");
    if (overflow || (negative && n != 0) || n > 0x7fffffff) return fail("too many entries in GIT_CONFIG_COUNT");
    for (uint64_t i = 0; i < n; ++i) {
      const std::string key_var = "GIT_CONFIG_KEY_" + std::to_string(i);
      const std::string value_var = "GIT_CONFIG_VALUE_" + std::to_string(i);
      auto key = lookup(key_var);
      if (!key) return fail("missing config key " + key_var);
      auto value = lookup(value_var);
      if (!value) return fail("missing config value " + value_var);
      if (auto s = AddPair(*key, std::move(*value), out); !s) return fail(s.error().message());
    }
  }
  if (auto params = lookup("GIT_CONFIG_PARAMETERS")) {
    if (auto s = ParseParameters(*params, out); !s) return fail(s.error().message());
  }
  return out;
}

std::vector<std::string> ProtectedConfigFiles(const GitConfigEnvironment& env) {
  std::vector<std::string> files;
  bool nosystem = false;
  if (env.config_nosystem) nosystem = ConfigBool(ConfigEntry{"", *env.config_nosystem, true}).value_or(false);
  if (!nosystem) files.push_back(env.config_system.value_or("/etc/gitconfig"));
  if (env.config_global) {
    files.push_back(*env.config_global);
  } else {
    if (env.xdg_config_home && !env.xdg_config_home->empty()) {
      files.push_back(JoinPath(*env.xdg_config_home, "git/config"));
    } else if (!env.home_dir.empty()) {
      files.push_back(JoinPath(env.home_dir, ".config/git/config"));
    }
    if (!env.home_dir.empty()) files.push_back(JoinPath(env.home_dir, ".gitconfig"));
  }
  // A variable set to the empty string names no file, as for git.
  std::erase_if(files, [](const std::string& f) { return f.empty(); });
  return files;
}

bool DeclaredSafe(const std::vector<ConfigEntry>& entries, const std::string& repo_path, const std::string& home_dir,
                  const std::string& start_dir) {
  bool safe = false;
  for (const ConfigEntry& e : entries) {
    if (e.name != "safe.directory") continue;
    if (!e.has_value || e.value.empty()) {
      safe = false;
      continue;
    }
    if (e.value == "*") {
      safe = true;
      continue;
    }
    std::optional<std::string> allowed;
    if (e.value.starts_with("%(prefix)/")) {
      // git's installation prefix is unknown here; a path that follows it and is
      // absolute stands for itself, as for git.
      std::string rest = e.value.substr(10);
      if (platform::RootLength(rest) > 0) allowed = rest;
    } else {
      allowed = ExpandTilde(e.value, home_dir);
    }
    if (!allowed) continue;
    if (*allowed == ".") {
      allowed = start_dir;
    } else if (platform::RootLength(*allowed) == 0) {
      continue;  // git warns and ignores it: a value is not relative to anything
    }
    std::optional<std::string> real = RealPath(*allowed);
    if (!real) continue;  // a directory of another machine, say
    if (real->size() >= 2 && real->back() == '*' && platform::IsPathSeparator((*real)[real->size() - 2])) {
      std::string_view below = std::string_view(*real).substr(0, real->size() - 1);  // keeps the separator
      if (Below(repo_path, below)) safe = true;
    } else if (platform::SamePathText(*real, repo_path)) {
      safe = true;
    }
  }
  return safe;
}

Status CheckOwnership(const FoundLayout& layout, const TrustOptions& trust, const std::string& start_dir) {
  using platform::OwnedByCurrentUser;
  // As git: the directory a .git file names is checked where it really is.
  std::string git_dir = layout.git_dir;
  if (layout.gitfile) git_dir = RealPath(git_dir).value_or(git_dir);
  if ((!layout.gitfile || OwnedByCurrentUser(*layout.gitfile, trust.sudo_uid)) &&
      (!layout.work_tree || OwnedByCurrentUser(*layout.work_tree, trust.sudo_uid)) &&
      OwnedByCurrentUser(git_dir, trust.sudo_uid)) {
    return {};
  }
  const std::string& dir = layout.work_tree ? *layout.work_tree : git_dir;
  std::optional<std::string> real = RealPath(dir);
  if (real) {
    std::vector<ConfigEntry> entries;
    for (const std::string& file : trust.config_files) {
      if (auto s = ReadProtectedConfig(file, trust.home_dir, 0, "", entries); !s) return s;
    }
    if (!trust.command_line) return std::unexpected(trust.command_line.error());
    entries.insert(entries.end(), trust.command_line->begin(), trust.command_line->end());
    std::string start = RealPath(start_dir).value_or(start_dir);
    if (DeclaredSafe(entries, *real, trust.home_dir, start)) return {};
  }
  const std::string shown = real.value_or(dir);
  return Fail("detected dubious ownership in repository at '" + shown +
                  "'; to add an exception for this directory, call: git config --global --add safe.directory " +
                  ShellQuoted(shown),
              ErrorCode::Untrusted);
}

}  // namespace quorvix::repo
