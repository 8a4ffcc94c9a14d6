#include "config/config.h"

#include <cerrno>
#include <cstring>
#include <optional>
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
// the configuration would otherwise block the tool or fill its memory.
Result<std::string> readConfigFile(const std::string& path) {
  auto text = ReadRegularFile(path, kMaxConfigSize);
  if (text) return std::move(*text);
  const FileReadError& e = text.error();
  const bool kind = std::string_view(e.step) == "read";
  std::string reason;
  if (kind && e.err == EISDIR) {
    reason = "is a directory";
  } else if (kind && e.err == EINVAL) {
    reason = "not a regular file";
  } else if (kind && e.err == EFBIG) {
    reason = "larger than " + std::to_string(kMaxConfigSize) + " bytes";
  } else {
    reason = platform::ErrorText(e.err);
  }
  return Fail(std::string(e.step) + " " + path + ": " + reason);
}

bool Blank(std::string_view text) { return Trim(text, " \t\r\n").empty(); }

Result<Values> ParseAs(std::string_view type, std::string_view text) {
  if (type == "yaml" || type == "yml") return ParseYaml(text);
  if (Blank(text)) return Values{};
  if (type == "json") return ParseJson(text);
  if (type == "toml") return ParseToml(text);
  if (type == "env" || type == "dotenv") return ParseDotenv(text);
  return Fail("unsupported config type \"" + std::string(type) + "\"");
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
  if (type != "yaml" && type != "yml" && type != "json" && type != "toml" && type != "env" && type != "dotenv") {
    return Fail("unsupported config type \"" + type + "\"");
  }
  auto text = readConfigFile(path);
  if (!text) return std::unexpected(text.error());
  return ParseAs(type, *text);
}

// Searches the configuration directory; no file found is not a failure. `found`
// receives the path of the file read.
Result<Values> ReadSearched(const std::string& home, std::string& found) {
  auto dir = platform::AbsolutePath(JoinPath(home, kConfigDirName));
  if (!dir) return Fail("failed to get home directory: " + platform::ErrorText(dir.error()));
  std::vector<std::string> candidates;
  for (std::string_view ext : kSearchExtensions) {
    candidates.push_back(JoinPath(*dir, std::string(kBaseName) + "." + std::string(ext)));
  }
  candidates.push_back(JoinPath(*dir, kBaseName));
  for (const std::string& candidate : candidates) {
    // A candidate whose status cannot be read counts as missing.
    auto st = platform::Stat(candidate);
    if (!st || st->kind == platform::FileKind::Directory) continue;
    auto text = readConfigFile(candidate);
    if (!text) return std::unexpected(text.error());
    found = candidate;
    return ParseYaml(*text);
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

}  // namespace

namespace detail {

Result<Config> ReadConfig(const std::string& path) {
  Result<Values> values;
  std::string source_file;
  if (!path.empty()) {
    values = ReadExplicit(path);
    source_file = path;
  } else {
    auto home = HomeDir();
    if (!home) return Fail("failed to get home directory", home.error());
    values = ReadSearched(*home, source_file);
  }
  if (!values) return Fail("failed to read config", values.error());

  Config config;
  config.APIEndpoint =
      Lookup(*values, "QUORVIX_API_ENDPOINT", "QUORVIX_API_ENDPOINT", "api_endpoint", kDefaultAPIBaseURL);
  config.AuthToken = Lookup(*values, "QUORVIX_AUTH_TOKEN", "QUORVIX_TOKEN", "auth_token", "");
  config.SourceFile = source_file;
  config.FromEnvironment = EnvironmentValue("QUORVIX_API_ENDPOINT") || EnvironmentValue("QUORVIX_AUTH_TOKEN") ||
                           EnvironmentValue("QUORVIX_TOKEN");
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

Config Defaults() {
  return Config{.APIEndpoint = std::string(kDefaultAPIBaseURL),
                .AuthToken = {},
                .Repository = {},
                .SourceFile = {},
                .FromEnvironment = false};
}

}  // namespace quorvix::config
