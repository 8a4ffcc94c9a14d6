#include "config/config.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/values.h"
#include "support/paths.h"

namespace quorvix::config {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigDirName = ".quorvix";
constexpr std::string_view kBaseName = "config";
// Tried in this order; the bare base name comes last.
constexpr std::string_view kSearchExtensions[] = {"json", "toml",   "yaml",   "yml", "properties", "props",
                                                  "prop", "hcl",    "tfvars", "dotenv", "env",     "ini"};

std::optional<Config>& Current() {
  static std::optional<Config> current;
  return current;
}

// An environment variable that is set but empty counts as unset.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A configuration file holds two short values; anything this large is not one.
constexpr size_t kMaxConfigSize = size_t{1} << 20;

// Reads the file only when it is a regular file, checked on the opened file
// without blocking: a FIFO or a device named as the configuration would
// otherwise block the tool or fill its memory.
Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail("stat " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail("read " + path + ": is a directory");
  if (!S_ISREG(st.st_mode)) return Fail("read " + path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxConfigSize) {
    return Fail("read " + path + ": larger than " + std::to_string(kMaxConfigSize) + " bytes");
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + static_cast<size_t>(n) > kMaxConfigSize) {
      return Fail("read " + path + ": larger than " + std::to_string(kMaxConfigSize) + " bytes");
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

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
  size_t slash = path.find_last_of('/');
  std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot + 1));
}

Result<Values> ReadExplicit(const std::string& path) {
  std::string type = ExtensionOf(path);
  if (type != "yaml" && type != "yml" && type != "json" && type != "toml" && type != "env" &&
      type != "dotenv") {
    return Fail("unsupported config type \"" + type + "\"");
  }
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  return ParseAs(type, *text);
}

// Searches the configuration directory; no file found is not a failure. `found`
// receives the path of the file read.
Result<Values> ReadSearched(const std::string& home, std::string& found) {
  fs::path dir = fs::absolute(fs::path(home) / kConfigDirName).lexically_normal();
  std::vector<fs::path> candidates;
  for (std::string_view ext : kSearchExtensions) {
    candidates.push_back(dir / (std::string(kBaseName) + "." + std::string(ext)));
  }
  candidates.push_back(dir / std::string(kBaseName));
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    fs::file_status st = fs::status(candidate, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    auto text = ReadWholeFile(candidate.string());
    if (!text) return std::unexpected(text.error());
    found = candidate.string();
    return ParseYaml(*text);
  }
  return Values{};
}

std::string Lookup(const Values& file, const char* automatic_var, const char* bound_var,
                   std::string_view key, std::string_view fallback) {
  if (auto v = Env(automatic_var)) return *v;
  if (auto v = Env(bound_var)) return *v;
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
  config.FromEnvironment = Env("QUORVIX_API_ENDPOINT") || Env("QUORVIX_AUTH_TOKEN") || Env("QUORVIX_TOKEN");
  return config;
}

void ResetCurrentConfigForTesting() { Current().reset(); }

}  // namespace detail

Status Load(const std::string& path) {
  auto config = detail::ReadConfig(path);
  if (!config) return std::unexpected(config.error());
  // From here the token is in this process's memory: no core dump may hold it,
  // and no other process of the user may read it through ptrace or /proc.
  if (!config->AuthToken.empty()) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  Current() = std::move(*config);
  return {};
}

const Config& CurrentConfig() {
  auto& current = Current();
  if (!current) {
    current = Config{.APIEndpoint = std::string(kDefaultAPIBaseURL), .AuthToken = {}, .Repository = {},
                     .SourceFile = {}, .FromEnvironment = false};
  }
  return *current;
}

}  // namespace quorvix::config
