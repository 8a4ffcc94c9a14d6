#include "config/config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "config/environment.h"
#include "config/values.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/strings.h"

namespace quorvix::config {

namespace {

constexpr std::string_view kConfigDirName = ".quorvix";
constexpr std::string_view kBaseName = "config";
// Tried in this order; the bare base name comes last.
constexpr std::string_view kSearchExtensions[] = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                                  "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

// A configuration file holds two short values; anything this large is not one.
constexpr size_t kMaxConfigSize = size_t{1} << 20;

// The file's text, only when it is a regular file: a FIFO or a device named as
// the configuration would otherwise block the tool or fill its memory. The
// message is the reason alone; the caller names the file.
Result<std::string> readConfigFile(const std::string& path) {
  auto text = ReadRegularFile(path, kMaxConfigSize);
  if (text) return std::move(*text);
  const FileReadError& e = text.error();
  const bool kind = std::string_view(e.step) == "read";
  if (kind && e.err == EISDIR) return Fail("it is a directory", ErrorCode::Usage);
  if (kind && e.err == EINVAL) return Fail("it is not a regular file", ErrorCode::Usage);
  if (kind && e.err == EFBIG)
    return Fail("it is larger than " + std::to_string(kMaxConfigSize) + " bytes", ErrorCode::Usage);
  return Fail(std::string(e.step) + ": " + platform::ErrorText(e.err), ErrorCode::IO);
}

bool Blank(std::string_view text) { return Trim(text, " \t\r\n").empty(); }

bool KnownType(std::string_view type) {
  return type == "yaml" || type == "yml" || type == "json" || type == "toml" || type == "env" || type == "dotenv";
}

std::unexpected<Error> UnsupportedType(std::string_view type) {
  return Fail("unsupported config type \"" + std::string(type) +
                  "\" (the formats read are .yaml, .yml, .json, .toml, .env and .dotenv)",
              ErrorCode::Usage);
}

// `type` is one that KnownType accepts.
Result<Values> ParseAs(std::string_view type, std::string_view text) {
  if (type == "yaml" || type == "yml") return ParseYaml(text);
  if (Blank(text)) return Values{};
  if (type == "json") return ParseJson(text);
  if (type == "toml") return ParseToml(text);
  return ParseDotenv(text);
}

// The file's type: the text after the last "." of the final path element.
std::string ExtensionOf(const std::string& path) {
  size_t slash = path.size();
  while (slash > 0 && !platform::IsPathSeparator(path[slash - 1])) --slash;
  slash = slash == 0 ? std::string::npos : slash - 1;
  std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot + 1));
}

Result<Values> ReadExplicit(const std::string& path) {
  std::string type = ExtensionOf(path);
  if (!KnownType(type)) return UnsupportedType(type);
  auto text = readConfigFile(path);
  if (!text) return std::unexpected(text.error());
  return ParseAs(type, *text);
}

// Searches the configuration directory; no file found is not a failure. `found`
// receives the path of the file found, read or not. A file is read in the
// format its extension names, as an explicit one is; other names as YAML.
Result<Values> ReadSearched(const std::string& home, std::string& found) {
  auto dir = platform::AbsolutePath(JoinPath(home, kConfigDirName));
  if (!dir) return Fail("failed to get home directory: " + platform::ErrorText(dir.error()), ErrorCode::IO);
  std::vector<std::string> candidates;
  for (std::string_view ext : kSearchExtensions) {
    candidates.push_back(JoinPath(*dir, std::string(kBaseName) + "." + std::string(ext)));
  }
  candidates.push_back(JoinPath(*dir, kBaseName));
  for (const std::string& candidate : candidates) {
    // A candidate whose status cannot be read counts as missing.
    auto st = platform::Stat(candidate);
    if (!st || st->kind == platform::FileKind::Directory) continue;
    found = candidate;
    auto text = readConfigFile(found);
    if (!text) return std::unexpected(text.error());
    const std::string type = ExtensionOf(found);
    return ParseAs(KnownType(type) ? type : "yaml", *text);
  }
  return Values{};
}

std::string Lookup(const Values& file, const char* automatic_var, const char* bound_var, std::string_view key,
                   std::string_view fallback) {
  if (auto v = EnvironmentValue(automatic_var)) return *v;
  if (auto v = EnvironmentValue(bound_var)) return *v;
  if (auto it = file.find(std::string(key)); it != file.end()) return it->second;
  return std::string(fallback);
}

// The token and where it came from, in the lookup's order. White space around
// it is never part of a token (a YAML block or a file read with its line feed
// leaves some), so a value of white space only counts as unset.
std::pair<std::string, std::string> LookupToken(const Values& file, const std::string& file_path) {
  for (const char* var : {"QUORVIX_AUTH_TOKEN", "QUORVIX_TOKEN"}) {
    if (auto v = EnvironmentValue(var); v && !Trim(*v).empty()) return {std::string(Trim(*v)), var};
  }
  if (auto it = file.find("auth_token"); it != file.end() && !Trim(it->second).empty()) {
    return {std::string(Trim(it->second)), "auth_token in '" + file_path + "'"};
  }
  return {};
}

// Single-character insertions, deletions and substitutions between a and b.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Whether `part` is one or more whole "_"-separated words at either end of `key`.
bool wholePartOf(std::string_view part, std::string_view key) {
  if (part.empty() || part.size() >= key.size()) return false;
  return (key.starts_with(part) && key[part.size()] == '_') ||
         (key.ends_with(part) && key[key.size() - part.size() - 1] == '_');
}

// Keys the file may hold without their being read: the repository record's.
bool declaredUnread(std::string_view key) { return key == "repository"; }

std::vector<Config::UnknownKey> unknownKeys(const Values& file) {
  std::vector<Config::UnknownKey> out;
  for (const auto& [key, value] : file) {
    if (std::ranges::find(kKnownKeys, key) != std::end(kKnownKeys) || declaredUnread(key)) continue;
    out.push_back({key, NearestKnownKey(key)});
  }
  return out;
}

}  // namespace

std::string NearestKnownKey(std::string_view key) {
  // The variables' names, as a .env file copied from the environment writes them.
  if (key == "quorvix_token" || key == "quorvix_auth_token") return "auth_token";
  if (key == "quorvix_api_endpoint") return "api_endpoint";
  if (key == "quorvix_repository_url") return "repository_url";
  if (key == "quorvix_app_url") return "app_url";
  std::string_view bare = key;
  if (bare.starts_with("quorvix_")) bare.remove_prefix(8);
  for (std::string_view known : kKnownKeys) {
    if (bare == known || wholePartOf(bare, known)) return std::string(known);
  }
  std::string best;
  size_t best_distance = std::max<size_t>(2, bare.size() / 3) + 1;
  for (std::string_view known : kKnownKeys) {
    if (const size_t d = editDistance(bare, known); d < best_distance) {
      best_distance = d;
      best = known;
    }
  }
  return best;
}

namespace detail {

Result<Config> ReadConfig(const std::string& path) {
  Result<Values> values = Values{};
  std::string file;
  if (!path.empty()) {
    // A name mistyped in --config is a mistake to report, not a file to do without.
    if (auto st = platform::Stat(path); !st && (st.error() == ENOENT || st.error() == ENOTDIR)) {
      return Fail("configuration file '" + path + "' does not exist", ErrorCode::NotFound);
    }
    file = path;
    values = ReadExplicit(path);
  } else if (auto home = HomeDir()) {
    // Without a home directory there is no file to search for; the environment still applies.
    values = ReadSearched(*home, file);
  }

  Config config;
  if (values) {
    config.SourceFile = file;
  } else {
    config.IgnoredFile = file;
    config.IgnoredReason = values.error().message();
    values = Values{};
  }
  config.APIEndpoint =
      Lookup(*values, "QUORVIX_API_ENDPOINT", "QUORVIX_API_ENDPOINT", "api_endpoint", kDefaultAPIBaseURL);
  std::tie(config.AuthToken, config.TokenSource) = LookupToken(*values, config.SourceFile);
  if (auto v = EnvironmentValue("QUORVIX_REPOSITORY_URL"); v && !Trim(*v).empty()) {
    config.RepositoryURL = Trim(*v);
    config.RepositoryURLSource = "QUORVIX_REPOSITORY_URL";
  } else if (auto it = values->find("repository_url"); it != values->end() && !Trim(it->second).empty()) {
    config.RepositoryURL = Trim(it->second);
    config.RepositoryURLSource = "repository_url in '" + config.SourceFile + "'";
  }
  config.AppURL = std::string(Trim(Lookup(*values, "QUORVIX_APP_URL", "QUORVIX_APP_URL", "app_url", "")));
  config.UnknownKeys = unknownKeys(*values);
  config.FromEnvironment = EnvironmentValue("QUORVIX_API_ENDPOINT") || config.TokenSource.starts_with("QUORVIX_") ||
                           config.RepositoryURLSource.starts_with("QUORVIX_");
  return config;
}

}  // namespace detail

Result<Config> Load(const std::string& path) {
  auto config = detail::ReadConfig(path);
  if (!config) return std::unexpected(config.error());
  // From here the token is in this process's memory: no core dump may hold it,
  // and no other process of the user may read it through ptrace or /proc.
  if (!config->AuthToken.empty()) platform::ProtectSecrets();
  return config;
}

}  // namespace quorvix::config
