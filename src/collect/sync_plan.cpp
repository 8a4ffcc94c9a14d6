#include "collect/sync_plan.h"

#include <numeric>

namespace quorvix::collect {

SyncPlan PlanSync(const repo::GitRepository& repo, const History& history, std::string_view last_synced, int64_t held) {
  SyncPlan plan;
  const std::optional<repo::ObjectId> stop = FullCommitHash(last_synced);
  if (stop) {
    const size_t expected = history.AncestryCount(repo, *stop);
    if (held < 0 || static_cast<uint64_t>(held) < expected) plan.gap = SyncGap{held, expected};
  }
  if (stop && !plan.gap) {
    plan.positions = history.After(repo, *stop);
  } else {
    plan.positions.resize(history.size());
    std::iota(plan.positions.begin(), plan.positions.end(), size_t{0});
  }
  return plan;
}

}  // namespace quorvix::collect
