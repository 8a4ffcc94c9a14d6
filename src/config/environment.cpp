#include "config/environment.h"

#include <cstdlib>

namespace quorvix::config {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> EnvironmentValueOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> HomeDir() {
#ifdef _WIN32
  auto home = EnvironmentValue("USERPROFILE");
  if (!home) return Fail("%userprofile% is not defined");
#else
  auto home = EnvironmentValue("HOME");
  if (!home) return Fail("$HOME is not defined");
#endif
  return *home;
}

}  // namespace quorvix::config
