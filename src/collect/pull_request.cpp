/*
 * Ends the run with a usage error when the CI reports a synthetic merge and the walk's first
 * commit has two or more parents.
 */
#include "collect/pull_request.h"

#include <string>

namespace quorvix::collect {

Status RefuseSyntheticMerge(const History& history, std::string_view ci_merge) {
  // The size test must stay ahead of At(0), as an empty history has no first commit.
  if (ci_merge.empty() || history.size() == 0 || history.At(0).parents.size() < 2) return {};
  return Fail("this checkout is the merge commit the CI made for a pull or merge request (" + std::string(ci_merge) +
                  "), a commit on no branch: quorvix pushes branches. Run the job on pushes to branches (GitHub: "
                  "'on: push'; GitLab: a branch pipeline, 'if: $CI_COMMIT_BRANCH'); the request's commits arrive "
                  "with the push of the branch they are merged into",
              ErrorCode::Usage);
}

}  // namespace quorvix::collect
