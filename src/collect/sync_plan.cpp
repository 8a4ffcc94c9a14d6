#include "collect/sync_plan.h"

#include <numeric>

namespace quorvix::collect {

SyncPlan PlanSync(const repo::GitRepository& repo, const History& history, std::string_view last_synced, int64_t held) {
  SyncPlan plan;
  const std::optional<repo::ObjectId> stop = FullCommitHash(last_synced);
  if (stop) {
    // One walk of the ancestry gives both the count the service's is checked
    // against and the commits after it.
    const History::Ancestry ancestry = history.AncestryOf(repo, *stop);
    const size_t expected = ancestry.in_history_count + ancestry.outside_count;
    if (held < 0 || static_cast<uint64_t>(held) < expected) {
      plan.gap = SyncGap{held, expected};
    } else {
      for (size_t i = 0; i < history.size(); ++i) {
        if (!ancestry.in_history[i]) plan.positions.push_back(i);
      }
      return plan;
    }
  }
  plan.positions.resize(history.size());
  std::iota(plan.positions.begin(), plan.positions.end(), size_t{0});
  return plan;
}

}  // namespace quorvix::collect
