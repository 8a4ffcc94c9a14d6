#include "config/environment.h"

#include "support/platform.h"

namespace quorvix::config {

std::optional<std::string> EnvironmentValue(const char* name) {
  auto v = platform::EnvironmentVariable(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> EnvironmentValueOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> HomeDir() {
  auto home = EnvironmentValue(platform::kHomeVariable);
  if (!home) return Fail(platform::kHomeUnsetMessage);
  return *home;
}

}  // namespace quorvix::config
