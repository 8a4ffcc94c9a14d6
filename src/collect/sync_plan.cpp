#include "collect/sync_plan.h"

#include <span>
#include <utility>

namespace quorvix::collect {

Result<LocalHistory> ReadLocalHistory(const CollectSettings& settings, ProgressFn progress) {
  auto scanner = Scanner::NewScanner("", settings);
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  // The one walk of the run: it gives the commits to send and counts the ancestry
  // the service's count is checked against, and a repository that cannot be read
  // fails here, before any request. Trees and parents are all it reads, from the
  // commit-graph where there is one.
  scanner->SetProgress(std::move(progress));
  auto history = scanner->WalkLinksFromHead("failed to iterate commits");
  scanner->SetProgress(nullptr);  // push's batch lines tell the upload's progress
  if (!history) return Fail("failed to get repository info", history.error());
  RepositoryIdentity identity = scanner->Identify();
  models::Repository repo = scanner->Describe();
  return LocalHistory{std::move(*scanner), std::move(*history), std::move(identity), std::move(repo)};
}

Result<models::Repository> RegistrationRecord(LocalHistory& local) {
  if (auto read = local.history.ReadAuthorSpan(local.scanner.repo()); !read) {
    return Fail("failed to get repository info", Error::Wrap("failed to iterate commits", read.error()));
  }
  return local.scanner.Describe(local.history);
}

Status RequireWholeHistory(const repo::GitRepository& repo, const History& history,
                           const std::vector<size_t>* positions) {
  if (!repo.IsShallow()) return {};
  std::vector<repo::ObjectId> ids;
  if (positions == nullptr) {
    for (const WalkedCommit& c : history.commits()) ids.push_back(c.id);
  } else {
    for (size_t i : *positions) ids.push_back(history.commits()[i].id);
  }
  return repo.RequireCompleteHistory(ids);
}

namespace {

// The positions marked in `send`, parents before children: a depth-first
// post-order from HEAD, first parents first, so the oldest commits of the
// mainline lead and a side branch comes just before its merge. `send` must hold
// every descendant of a marked commit (it is the history less one commit's
// ancestry): then the walk from HEAD through marked commits reaches them all.
std::vector<size_t> parentsFirst(const History& history, const std::vector<bool>& send) {
  std::vector<size_t> order;
  if (history.size() == 0 || !send[0]) return order;
  std::vector<bool> seen(history.size(), false);
  struct Frame {
    uint32_t at;
    uint32_t next_parent;
  };
  std::vector<Frame> stack{{0, 0}};
  seen[0] = true;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::span<const uint32_t> up = history.ParentPositions(top.at);
    while (top.next_parent < up.size()) {
      const uint32_t p = up[top.next_parent++];
      if (p == History::kOutside || !send[p] || seen[p]) continue;
      seen[p] = true;
      stack.push_back({p, 0});
      break;
    }
    // `top` may have moved with the push: look again.
    Frame& now = stack.back();
    if (now.next_parent < history.ParentPositions(now.at).size()) continue;
    order.push_back(now.at);
    stack.pop_back();
  }
  // Unreachable while `send` is closed under descendants; should a history break
  // that, the commits left over still go, first, and HEAD stays last.
  std::vector<size_t> left;
  for (size_t i = history.size(); i-- > 0;) {
    if (send[i] && !seen[i]) left.push_back(i);
  }
  if (!left.empty()) order.insert(order.begin(), left.begin(), left.end());
  return order;
}

}  // namespace

SyncPlan PlanSync(const repo::GitRepository& repo, const History& history, std::string_view last_synced, int64_t held) {
  SyncPlan plan;
  std::vector<bool> send(history.size(), true);
  if (const std::optional<repo::ObjectId> stop = FullCommitHash(last_synced)) {
    // One walk of the ancestry gives both the count the service's is checked
    // against and the commits after it.
    History::Ancestry ancestry = history.AncestryOf(repo, *stop);
    const size_t expected = ancestry.in_history_count + ancestry.outside_count;
    if (held < 0 || static_cast<uint64_t>(held) < expected) {
      plan.gap = SyncGap{held, expected};
    } else {
      send = std::move(ancestry.in_history);
      send.flip();
    }
  }
  plan.positions = parentsFirst(history, send);
  return plan;
}

bool RecordsHead(const History& history, std::string_view recorded) {
  return history.size() > 0 && recorded == history.Id(0).Hex();
}

}  // namespace quorvix::collect
