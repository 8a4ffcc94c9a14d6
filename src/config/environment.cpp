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
  if (!home) return Fail("%userprofile% is not defined", ErrorCode::Usage);
#else
  auto home = EnvironmentValue("HOME");
  if (!home) return Fail("$HOME is not defined", ErrorCode::Usage);
#endif
  return *home;
}

std::string CiBranch() {
  if (auto head_ref = EnvironmentValue("GITHUB_HEAD_REF")) return *head_ref;  // a pull request's branch
  // GITHUB_REF_NAME is a tag's name too when a tag is built.
  if (auto ref = EnvironmentValue("GITHUB_REF"); ref && ref->starts_with("refs/heads/")) {
    if (auto name = EnvironmentValue("GITHUB_REF_NAME")) return *name;
  }
  for (const char* name : {"CI_COMMIT_BRANCH", "BUILDKITE_BRANCH", "CIRCLE_BRANCH", "BRANCH_NAME"}) {
    if (auto value = EnvironmentValue(name)) return *value;
  }
  return "";
}

}  // namespace quorvix::config
