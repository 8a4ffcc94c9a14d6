/*
 * Answers questions about the home directory and the CI build from process variables. These
 * lookups go through EnvironmentValue, which treats empty as unset, so an empty variable falls
 * through to the next candidate instead of ending the search.
 */
#include "config/environment.h"

#include "support/platform.h"

namespace quorvix::config {

std::optional<std::string> EnvironmentValue(const char* name) {
  auto v = platform::EnvironmentVariable(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> EnvironmentValueOrEmpty(const char* name) { return platform::EnvironmentVariable(name); }

Result<std::string> HomeDir() {
  auto home = EnvironmentValue(platform::kHomeVariable);
  if (!home) return Fail(platform::kHomeUnsetMessage, ErrorCode::Usage);
  return *home;
}

std::string CiBranch() {
  if (auto head_ref = EnvironmentValue("GITHUB_HEAD_REF")) return *head_ref;  // a pull request's branch
  // GITHUB_REF_NAME is a tag's name too when a tag is built.
  if (auto ref = EnvironmentValue("GITHUB_REF"); ref && ref->starts_with("refs/heads/")) {
    if (auto name = EnvironmentValue("GITHUB_REF_NAME")) return *name;
  }
  // A GitHub tag build also gets here, because its GITHUB_REF starts with refs/tags/.
  for (const char* name : {"CI_COMMIT_BRANCH", "CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "BUILDKITE_BRANCH",
                           "CIRCLE_BRANCH", "BRANCH_NAME"}) {
    if (auto value = EnvironmentValue(name)) return *value;
  }
  return "";
}

std::string CiTargetBranch() {
  // The default branch stands last so that a merge request's own target wins over it.
  for (const char* name : {"GITHUB_BASE_REF", "CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "CI_DEFAULT_BRANCH"}) {
    if (auto value = EnvironmentValue(name)) return *value;
  }
  return "";
}

std::string PullRequestMerge() {
  // refs/pull/7/merge is taken here; refs/pull/7/head is not, and leaves the decision to the event
  // name.
  if (auto ref = EnvironmentValue("GITHUB_REF"); ref && ref->starts_with("refs/pull/") && ref->ends_with("/merge")) {
    return "GITHUB_REF=" + *ref;
  }
  if (auto event = EnvironmentValue("GITHUB_EVENT_NAME"); event && event->starts_with("pull_request")) {
    return "GITHUB_EVENT_NAME=" + *event;
  }
  if (auto type = EnvironmentValue("CI_MERGE_REQUEST_EVENT_TYPE");
      type && (*type == "merged_result" || *type == "merge_train")) {
    return "CI_MERGE_REQUEST_EVENT_TYPE=" + *type;
  }
  return "";
}

}  // namespace quorvix::config
