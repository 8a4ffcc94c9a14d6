#include "commands/configuration.h"

#include <filesystem>
#include <string_view>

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

// A token written into the endpoint by mistake is not shown either.
std::string withoutToken(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), "xxxxx");
  return text;
}

}  // namespace

std::string DescribeConfiguration(const config::Config& cfg) {
  std::string sources;
  if (cfg.FromEnvironment) sources = "environment";
  if (!cfg.SourceFile.empty()) {
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(cfg.SourceFile, ec);
    if (!sources.empty()) sources += ", ";
    sources += ec ? cfg.SourceFile : file.lexically_normal().string();
  }
  if (sources.empty()) sources = "defaults";
  const std::string endpoint = cfg.APIEndpoint.empty() ? std::string(config::kDefaultAPIBaseURL) : cfg.APIEndpoint;
  return "   Configuration: " + EscapeControls(withoutToken(sources, cfg.AuthToken)) + "\n" +
         "   Endpoint: " + EscapeControls(withoutToken(withoutUserInfo(endpoint), cfg.AuthToken)) + "\n";
}

}  // namespace quorvix::commands
