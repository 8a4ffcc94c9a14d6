#pragma once

#include <string>
#include <string_view>
#include <vector>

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
  std::string AuthToken;        // without surrounding white space
  RepositoryConfig Repository;  // never read or written
  // Where the values came from, for `push -v`: the file read (empty when none)
  // and whether an environment variable supplied one.
  std::string SourceFile;
  bool FromEnvironment = false;
  // Where AuthToken came from, for messages that must not show its value:
  // "QUORVIX_AUTH_TOKEN", "QUORVIX_TOKEN" or "auth_token in '<file>'"; empty
  // when there is no token.
  std::string TokenSource;
  // The repository's address when the user sets it (QUORVIX_REPOSITORY_URL or
  // repository_url), over what the remotes say; empty when not set. Its source
  // is "QUORVIX_REPOSITORY_URL" or "repository_url in '<file>'".
  std::string RepositoryURL;
  std::string RepositoryURLSource;
  // The web application's address for another service than the default one
  // (QUORVIX_APP_URL or app_url); empty when not set.
  std::string AppURL;
  // Keys of the file read that the tool does not know, each with the known key
  // nearest to it (empty when none is near), in byte order of the keys.
  struct UnknownKey {
    std::string key;
    std::string nearest;
  };
  std::vector<UnknownKey> UnknownKeys;
  // A configuration file that was found or named but could not be read or
  // parsed, and why; its values are not used, the environment's still are.
  std::string IgnoredFile;
  std::string IgnoredReason;
};

// Reads the configuration (the explicit file when `path` is not empty, else the
// default search in ~/.quorvix) with the environment's variables over it. The
// environment applies whatever happens to the file: a file that cannot be read
// or parsed is only noted (IgnoredFile, IgnoredReason). Fails only when the
// explicit file does not exist. Once a token is read, the process can no longer
// be dumped or traced.
Result<Config> Load(const std::string& path);

// The keys a configuration file may hold.
inline constexpr std::string_view kKnownKeys[] = {"api_endpoint", "app_url", "auth_token", "repository_url"};

// The known key that `key` (lower case) most likely meant: the key an
// environment variable's name stands for ("quorvix_token": "auth_token"), one
// that `key` is a whole part of ("token": "auth_token"), or one within a few
// typing mistakes ("api_endpiont"); empty when none is near.
std::string NearestKnownKey(std::string_view key);

namespace detail {

// What Load returns, without its effect on the process.
Result<Config> ReadConfig(const std::string& path);

}  // namespace detail

}  // namespace quorvix::config
