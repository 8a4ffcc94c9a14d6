#pragma once

// What one run of the tool is set up with, built once from the environment, the
// configuration file and the flags, before the handler runs, and passed down to
// it. The environment is read here and in config/ only.

#include <functional>
#include <string>

#include "api/client.h"
#include "cli/command.h"
#include "collect/history.h"
#include "config/config.h"

namespace quorvix::commands {

struct Settings;

// Makes the client a command talks to the service through, for the command (whose
// output announces retries) and the run's settings.
using ServiceClientFactory = std::function<api::Client(const cli::Command& cmd, const Settings& settings)>;

struct Settings {
  // The configuration in effect: the environment over the configuration file
  // (a file that could not be read is named in config.IgnoredFile) over the defaults.
  config::Config config;
  // Worker threads (QUORVIX_THREADS: 1 = sequential; the machine's cores when
  // unset), the home directory that "~/" stands for, where git's environment
  // says the repository is (GIT_DIR, GIT_WORK_TREE, GIT_CEILING_DIRECTORIES),
  // and what trusts a repository of another user (git's safe.directory in the
  // files GIT_CONFIG_SYSTEM, GIT_CONFIG_NOSYSTEM, GIT_CONFIG_GLOBAL,
  // XDG_CONFIG_HOME and HOME name; SUDO_UID), and the branch a CI system says
  // it builds (config::CiBranch).
  collect::CollectSettings collect;
  // Colour in the banner and overview: only when standard output is a terminal
  // and TERM is not "dumb"; NO_COLOR (not empty) turns it off, CLICOLOR_FORCE
  // (not empty, not "0") on. NO_COLOR wins when both are set.
  bool color = false;
  // Trusted certificates: SSL_CERT_FILE (else CURL_CA_BUNDLE) and SSL_CERT_DIR,
  // else the system's store found (empty when none is, and on Windows:
  // Schannel's own store).
  std::string ca_file;
  std::string ca_path;
  // QUORVIX_SCHANNEL_CHECK_REVOKE set and not false, 0, no or off: the Windows
  // build fails a connection whose certificate's revocation cannot be checked.
  bool strict_revocation = false;
  // The proxy libcurl will take for the endpoint and the variable naming it
  // (api::ProxyFor); empty when none applies.
  std::string proxy;
  // QUORVIX_RETRY_DELAY_MS, a test knob read by NewServiceClient; empty when unset.
  std::string retry_delay_ms;
  // NewServiceClient (libcurl); tests put a client on a scripted transport in its place.
  ServiceClientFactory service_client;
};

// Reads the environment and the configuration (`config_file`, the --config
// value, or the default search when empty). Fails only when the --config file
// does not exist.
Result<Settings> LoadSettings(const std::string& config_file);

}  // namespace quorvix::commands
