#pragma once

// The process environment, read only here: commands/ builds its settings from it
// once per run and passes them down; no module below reads the environment.

#include <optional>
#include <string>

#include "support/error.h"

namespace quorvix::config {

// The value of the environment variable `name`; a variable that is set but
// empty counts as unset.
std::optional<std::string> EnvironmentValue(const char* name);

// The same, but a variable set to the empty string is set (git reads
// GIT_CONFIG_GLOBAL= as "no global file", for one).
std::optional<std::string> EnvironmentValueOrEmpty(const char* name);

// The user's home directory (HOME; USERPROFILE on Windows). Unset or empty fails.
Result<std::string> HomeDir();

// The branch a CI system says it is building, or empty when none does: GitHub
// Actions (GITHUB_HEAD_REF, else GITHUB_REF_NAME when GITHUB_REF is a branch),
// GitLab (CI_COMMIT_BRANCH, else a merge request's CI_MERGE_REQUEST_SOURCE_BRANCH_NAME),
// Buildkite (BUILDKITE_BRANCH), CircleCI (CIRCLE_BRANCH), Jenkins (BRANCH_NAME);
// the first set, in that order.
std::string CiBranch();

// The branch whose commits keep its name in a CI job: a pull or merge request's
// target (GITHUB_BASE_REF, CI_MERGE_REQUEST_TARGET_BRANCH_NAME), else GitLab's
// default branch (CI_DEFAULT_BRANCH); empty when none is set.
std::string CiTargetBranch();

// The CI variable that says HEAD is a merge the CI made for a pull or merge
// request, as "NAME=value": GITHUB_REF=refs/pull/<n>/merge, else
// GITHUB_EVENT_NAME=pull_request or pull_request_target, else GitLab's
// CI_MERGE_REQUEST_EVENT_TYPE=merged_result or merge_train; empty when none.
std::string PullRequestMerge();

}  // namespace quorvix::config
