#include "collect/history.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "collect/parallel.h"
#include "repo/history.h"

namespace quorvix::collect {

Error WalkFailure::Phrased(std::string_view walk_phrase) const {
  switch (stage) {
    case WalkStage::Head: return Error::Wrap("failed to get HEAD", error);
    case WalkStage::Start: return Error::Wrap("failed to get commit log", error);
    case WalkStage::Walk: break;
  }
  return Error::Wrap(walk_phrase, error);
}

std::expected<History, WalkFailure> History::Walk(const repo::GitRepository& repo, const CollectSettings& settings,
                                                  const std::function<void(const repo::CommitObject&)>& inspect) {
  auto head = repo.ResolveHead();
  if (!head) return std::unexpected(WalkFailure{WalkStage::Head, head.error()});
  auto walk = repo::HistoryWalk::Prepare(repo, head->hash);
  if (!walk) return std::unexpected(WalkFailure{WalkStage::Start, walk.error()});

  History h;
  ProgressMeter walking(settings.progress, "Walking history", 0);
  auto run = walk->Run([&](const repo::ObjectId& id, const repo::CommitObject& c) -> Result<repo::WalkControl> {
    if (inspect) inspect(c);
    const Instant& when = c.author.when;
    // A zero instant (an unreadable date) never stands as the earliest.
    if (h.earliest_.IsZero() || when < h.earliest_) h.earliest_ = when;
    if (when > h.latest_) h.latest_ = when;
    h.index_.emplace(id, static_cast<uint32_t>(h.commits_.size()));
    h.commits_.push_back({id, c.tree, c.parents});
    walking.Add();
    return repo::WalkControl::Continue;
  });
  if (!run) return std::unexpected(WalkFailure{WalkStage::Walk, run.error()});
  walking.Finish();
  return h;
}

std::optional<size_t> History::Find(const repo::ObjectId& id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::vector<bool> History::ancestry(const repo::GitRepository& repo, const repo::ObjectId& stop,
                                    size_t* outside_count) const {
  // Every ancestor of a commit of this history is in it, so ancestry is read from
  // the walk; only a stop outside the history needs the repository.
  std::vector<bool> reached(commits_.size(), false);
  std::unordered_set<repo::ObjectId, repo::ObjectIdHash> outside;
  size_t loaded = 0;
  std::vector<repo::ObjectId> pending{stop};
  while (!pending.empty()) {
    repo::ObjectId id = pending.back();
    pending.pop_back();
    if (auto at = Find(id)) {
      if (reached[*at]) continue;
      reached[*at] = true;
      for (const repo::ObjectId& p : commits_[*at].parents) pending.push_back(p);
      continue;
    }
    if (!outside.insert(id).second) continue;
    auto commit = repo::LoadCommit(repo.objects(), id);
    if (!commit) continue;  // the ancestors found up to here count
    ++loaded;
    for (const repo::ObjectId& p : repo.ParentsToFollow(id, *commit)) pending.push_back(p);
  }
  if (outside_count != nullptr) *outside_count = loaded;
  return reached;
}

size_t History::AncestryCount(const repo::GitRepository& repo, const repo::ObjectId& id) const {
  size_t outside = 0;
  std::vector<bool> reached = ancestry(repo, id, &outside);
  return outside + static_cast<size_t>(std::count(reached.begin(), reached.end(), true));
}

std::vector<size_t> History::After(const repo::GitRepository& repo, const repo::ObjectId& stop) const {
  std::vector<bool> excluded = ancestry(repo, stop, nullptr);
  std::vector<size_t> kept;
  for (size_t i = 0; i < commits_.size(); ++i) {
    if (!excluded[i]) kept.push_back(i);
  }
  return kept;
}

std::vector<size_t> History::After(const repo::GitRepository& repo, std::string_view last_synced) const {
  if (auto stop = FullCommitHash(last_synced)) return After(repo, *stop);
  std::vector<size_t> all(commits_.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return all;
}

std::optional<repo::ObjectId> FullCommitHash(std::string_view hash) {
  if (hash.size() != 40) return std::nullopt;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return repo::ObjectId::FromHex(hash);
}

void ForEachCommit(size_t n, std::string_view phase, const CollectSettings& settings,
                   const std::function<void(size_t)>& fn) {
  ProgressMeter meter(settings.progress, phase, n);
  ParallelFor(n, settings.threads, [&](size_t i) {
    fn(i);
    meter.Add();
  });
  meter.Finish();
}

}  // namespace quorvix::collect
