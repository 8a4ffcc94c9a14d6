#pragma once

// A CI job of a pull or merge request checks out a merge of the request into its
// target that the CI made for the job (GitHub's refs/pull/N/merge, GitLab's
// merged results): a commit on no branch, in no other clone.

#include <string_view>

#include "collect/history.h"
#include "support/error.h"

namespace quorvix::collect {

// Fails when `ci_merge` (config::PullRequestMerge: the CI variable that tells of
// a synthetic merge, "GITHUB_REF=refs/pull/7/merge"; empty when none does) is set
// and HEAD, the walk's first commit, is a merge: uploading it would record a
// commit of no branch as the last synced one, which the next branch job's clone
// does not hold. The message says how to run the job on branches instead.
Status RefuseSyntheticMerge(const History& history, std::string_view ci_merge);

}  // namespace quorvix::collect
