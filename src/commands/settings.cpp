#include "commands/settings.h"

#include <cctype>
#include <iostream>

#include "collect/parallel.h"
#include "commands/service_client.h"
#include "commands/terminal.h"
#include "config/environment.h"
#include "repo/ownership.h"
#include "repo/repository.h"
#include "support/platform.h"

namespace quorvix::commands {

namespace {

// The certificates requests trust: what SSL_CERT_FILE (else CURL_CA_BUNDLE) and SSL_CERT_DIR name when
// either is set (then only those), else the system's store, wherever this
// distribution keeps it (the Linux binary's TLS library knows no place of its own).
platform::CertificateStore trustedCertificates() {
  platform::CertificateStore chosen{
      .file =
          config::EnvironmentValue("SSL_CERT_FILE").value_or(config::EnvironmentValue("CURL_CA_BUNDLE").value_or("")),
      .directory = config::EnvironmentValue("SSL_CERT_DIR").value_or("")};
  if (!chosen.file.empty() || !chosen.directory.empty()) return chosen;
  return platform::SystemCertificateStore();
}

}  // namespace

Result<Settings> LoadSettings(const std::string& config_file) {
  Settings settings;
  auto loaded = config::Load(config_file);
  if (!loaded) return std::unexpected(loaded.error());
  settings.config = std::move(*loaded);
  settings.collect.threads = collect::WorkerThreads(config::EnvironmentValue("QUORVIX_THREADS").value_or(""));
  if (auto home = config::HomeDir()) settings.collect.home_dir = std::move(*home);
  // Where git's environment says the repository is, read as git reads it.
  settings.collect.discovery.git_dir = config::EnvironmentValue("GIT_DIR").value_or("");
  settings.collect.discovery.work_tree = config::EnvironmentValue("GIT_WORK_TREE").value_or("");
  settings.collect.discovery.ceiling_dirs =
      repo::SplitCeilingDirectories(config::EnvironmentValue("GIT_CEILING_DIRECTORIES").value_or(""));
  // Whether a repository of another user is trusted: git's safe.directory in its
  // system and global files, found as git finds them, and SUDO_UID.
  repo::TrustOptions& trust = settings.collect.discovery.trust;
  trust.home_dir = settings.collect.home_dir;
  trust.sudo_uid = config::EnvironmentValue("SUDO_UID").value_or("");
  trust.config_files = repo::ProtectedConfigFiles({
      .config_system = config::EnvironmentValueOrEmpty("GIT_CONFIG_SYSTEM"),
      .config_global = config::EnvironmentValueOrEmpty("GIT_CONFIG_GLOBAL"),
      .config_nosystem = config::EnvironmentValueOrEmpty("GIT_CONFIG_NOSYSTEM"),
      .xdg_config_home = config::EnvironmentValue("XDG_CONFIG_HOME"),
      .home_dir = settings.collect.home_dir,
  });
  // git -c, hooks and aliases hand safe.directory down through the environment too.
  trust.command_line =
      repo::CommandLineConfig([](const std::string& name) { return config::EnvironmentValueOrEmpty(name.c_str()); });
  settings.collect.ci_branch = config::CiBranch();
  settings.collect.ci_target_branch = config::CiTargetBranch();
  settings.collect.ci_merge = config::PullRequestMerge();
  settings.collect.fetch_missing = config::EnvironmentValue("QUORVIX_FETCH_MISSING").value_or("") == "1";
  // Told before git runs, on standard output as the command's own lines.
  settings.collect.notice = [](std::string_view line) { std::cout << line << '\n' << std::flush; };
  settings.collect.repository = {settings.config.RepositoryURL, settings.config.RepositoryURLSource};
  settings.color = ColorWanted(StandardOutputIsTerminal(), config::EnvironmentValue("TERM"),
                               config::EnvironmentValue("NO_COLOR"), config::EnvironmentValue("CLICOLOR_FORCE"));
  platform::CertificateStore certificates = trustedCertificates();
  settings.ca_file = std::move(certificates.file);
  settings.ca_path = std::move(certificates.directory);
  // Any other value than a plain "no" asks for the strict check: a typo must not
  // turn a requested check off.
  if (auto strict = config::EnvironmentValue("QUORVIX_SCHANNEL_CHECK_REVOKE")) {
    std::string v = *strict;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    settings.strict_revocation = v != "false" && v != "0" && v != "no" && v != "off";
  }
  std::vector<std::pair<std::string, std::string>> proxy_variables;
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (auto v = config::EnvironmentValue(name)) proxy_variables.emplace_back(name, *v);
  }
  settings.proxy =
      api::ProxyFor(api::BaseURL(settings.config.APIEndpoint, config::kDefaultAPIBaseURL), proxy_variables);
  settings.retry_delay_ms = config::EnvironmentValue("QUORVIX_RETRY_DELAY_MS").value_or("");
  settings.service_client = [](const cli::Command& cmd, const Settings& s) { return NewServiceClient(cmd, s); };
  return settings;
}

}  // namespace quorvix::commands
