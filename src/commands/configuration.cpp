/*
 * Turns a loaded configuration into what the user sees: the web application's address, a summary
 * of the settings in use, and warnings on the command's error stream. The address and the summary
 * both resolve the endpoint through api::BaseURL with the same default. The functions share no
 * state, so their order does not matter.
 */
#include "commands/configuration.h"

#include <filesystem>
#include <ostream>
#include <string_view>

#include "api/client.h"
#include "support/strings.h"

namespace quorvix::commands {
namespace {

// The URL without its user information, which may hold a credential.
std::string withoutUserInfo(std::string url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < authority) return url;
  return url.erase(authority, at + 1 - authority);
}

}  // namespace

std::string AnalyticsURL(const config::Config& cfg) {
  if (!cfg.AppURL.empty()) return cfg.AppURL;
  // Compares the resolved endpoint, not the configured text.
  if (api::BaseURL(cfg.APIEndpoint, config::kDefaultAPIBaseURL) == config::kDefaultAPIBaseURL) {
    return std::string(config::kWebAppURL);
  }
  return "";
}

std::string DescribeConfiguration(const config::Config& cfg, const std::string& proxy) {
  std::string sources;
  if (cfg.FromEnvironment) sources = "environment";
  if (!cfg.SourceFile.empty()) {
    std::error_code ec;
    // With `ec` a failure does not throw, and the path is shown as configured; normalizing is
    // purely textual, so symbolic links stay unresolved.
    std::filesystem::path file = std::filesystem::absolute(cfg.SourceFile, ec);
    if (!sources.empty()) sources += ", ";
    sources += ec ? cfg.SourceFile : file.lexically_normal().string();
  }
  if (sources.empty()) sources = "defaults";
  const std::string endpoint = api::BaseURL(cfg.APIEndpoint, config::kDefaultAPIBaseURL);
  return "   Configuration: " + EscapeControls(sources) + "\n" +
         "   Endpoint: " + EscapeControls(withoutUserInfo(endpoint)) + "\n" +
         (proxy.empty() ? "" : "   Proxy: " + EscapeControls(proxy) + "\n");
}

// Writes one line per unknown key, then at most one for an ignored file.
void WarnAboutConfiguration(const cli::Command& cmd, const config::Config& cfg) {
  for (const config::Config::UnknownKey& unknown : cfg.UnknownKeys) {
    cmd.Err() << "⚠️  Configuration file '" << EscapeControls(cfg.SourceFile) << "': unknown key '"
              << EscapeControls(unknown.key) << "' ignored";
    if (!unknown.nearest.empty()) {
      cmd.Err() << "; did you mean '" << unknown.nearest << "'?";
    } else {
      cmd.Err() << " (the keys read are api_endpoint, app_url, auth_token and repository_url)";
    }
    cmd.Err() << "\n" << std::flush;
  }
  if (cfg.IgnoredFile.empty()) return;
  cmd.Err() << "⚠️  Configuration file '" << EscapeControls(cfg.IgnoredFile)
            << "' ignored, only the environment and defaults apply: " << EscapeControls(cfg.IgnoredReason) << "\n"
            << std::flush;
}

}  // namespace quorvix::commands
