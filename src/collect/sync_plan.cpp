#include "collect/sync_plan.h"

#include <numeric>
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

SyncPlan PlanSync(const repo::GitRepository& repo, const History& history, std::string_view last_synced, int64_t held) {
  SyncPlan plan;
  const std::optional<repo::ObjectId> stop = FullCommitHash(last_synced, repo.hash_size());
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
