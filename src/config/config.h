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

// Reads the configuration once (explicit file when `path` is not empty, else the
// default search in ~/.quorvix) and publishes it. On failure nothing is published.
Status Load(const std::string& path);

// The published configuration, or a default one (published on first use).
const Config& CurrentConfig();

namespace detail {

// What Load would publish, without publishing it.
Result<Config> ReadConfig(const std::string& path);

// Forgets the published configuration. For tests only: nothing in the tool
// unpublishes a configuration.
void ResetCurrentConfigForTesting();

}  // namespace detail

}  // namespace quorvix::config
