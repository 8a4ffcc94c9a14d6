#pragma once

// The change statistics of the commits of a walk, as `scan` sums them and `push`
// sends them, and the one rule for a commit whose statistics cannot be computed.

#include <cstddef>
#include <functional>
#include <string_view>

#include "collect/history.h"
#include "diffstat/change_stats.h"
#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::collect {

// The files and totals of commit `at` of `history`, against its first parent (the
// walk holds the parent's tree), or its whole tree for a root commit. A shallow
// clone's boundary commit, whose parent is not in the clone, has none.
//
// A commit whose statistics cannot be computed is never counted or sent as a
// commit without changes: its failure is returned, as CommitError() words it.
Result<diffstat::ChangeSummary> CommitChanges(const repo::GitRepository& repo, const History& history, size_t at);

// The error that ends a run at a commit that cannot be used: "commit <id>: " and
// the cause, whose code it keeps. An object that is missing or damaged adds the
// advice to check the repository with git fsck; an object missing from a partial
// clone (`repo` one, given) the advice of PartialCloneAdvice instead.
Error CommitError(const repo::ObjectId& commit, const Error& cause, const repo::GitRepository* repo = nullptr);

// Runs fn(i) for i in [0, n) on the worker pool with `phase` progress, like
// ForEachCommit, until fn fails. Returns the failure of the first failing index:
// every index before it ran, some after it may not have.
Status ForEachCommitUntilFailure(size_t n, std::string_view phase, const CollectSettings& settings,
                                 const std::function<Status(size_t)>& fn);

}  // namespace quorvix::collect
