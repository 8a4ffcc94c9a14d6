#pragma once

// What a push sends, decided from the service's record and the local history.
// `push` acts on it and `status` reports it, so the two always agree.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "collect/history.h"
#include "repo/repository.h"

namespace quorvix::collect {

// The service holds fewer commits than the last synced commit and its ancestors:
// a push that was cut short left commits below the last synced one unsent.
struct SyncGap {
  int64_t held = 0;     // the service's count of commits it holds
  size_t expected = 0;  // the last synced commit and its ancestors, here
};

struct SyncPlan {
  // The commits to send: positions of the history, in walk order.
  std::vector<size_t> positions;
  // Set when the service's count shows a gap; `positions` is then the whole history.
  std::optional<SyncGap> gap;
};

// The commits a push sends when the service's last synced commit is
// `last_synced` and it holds `held` commits: those after the last synced commit
// (History::After), or every commit when the service holds fewer than that
// commit's ancestry (History::AncestryCount), since the service skips what it
// already has. With no last synced commit (empty, or naming no commit here)
// everything is sent and no gap is told.
SyncPlan PlanSync(const repo::GitRepository& repo, const History& history, std::string_view last_synced, int64_t held);

}  // namespace quorvix::collect
