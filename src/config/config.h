#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvix::config {

// The service's API base URL when nothing else is configured; the client falls back to it too.
inline constexpr std::string_view kDefaultAPIBaseURL = "https://api.quorvix.cloud";
// The service's web application, shown after a push.
inline constexpr std::string_view kWebAppURL = "https://app.quorvix.cloud";

struct RepositoryConfig {
  std::string Path;
  std::string LastSyncCommit;
  std::string RemoteID;
};

struct Config {
  std::string APIEndpoint;
  std::string AuthToken;
  RepositoryConfig Repository;  // never read or written
  // Where the values came from, for `push -v`: the file read (empty when none)
  // and whether an environment variable supplied one.
  std::string SourceFile;
  bool FromEnvironment = false;
};

// Reads the configuration (the explicit file when `path` is not empty, else the
// default search in ~/.quorvix) with the environment's variables over it. Once a
// token is read, the process can no longer be dumped or traced.
Result<Config> Load(const std::string& path);

// The configuration of a run where none could be loaded: the default endpoint,
// no token, nothing from the environment.
Config Defaults();

namespace detail {

// What Load returns, without its effect on the process.
Result<Config> ReadConfig(const std::string& path);

}  // namespace detail

}  // namespace quorvix::config
