#include "collect/changes.h"

#include <atomic>
#include <map>
#include <mutex>

#include "collect/partial_clone.h"

namespace quorvix::collect {

Result<diffstat::ChangeSummary> CommitChanges(const repo::GitRepository& repo, const History& history, size_t at) {
  const WalkedCommit walked = history.At(at);
  if (repo.IsShallowBoundary(walked.id)) return diffstat::ChangeSummary{};
  repo::CommitObject c;
  c.tree = walked.tree;
  const repo::ObjectStore& store = repo.objects();
  Result<diffstat::ChangeSummary> summary = diffstat::ChangeSummary{};
  if (walked.parents.empty()) {
    summary = diffstat::CommitChangeSummary(store, c);
  } else {
    c.parents.push_back(walked.parents.front());
    // The walk holds the parent, and so its tree, unless the parent is missing.
    auto parent = history.Find(c.parents.front());
    summary = parent ? diffstat::CommitChangeSummary(store, history.At(*parent).tree, c)
                     : diffstat::CommitChangeSummary(store, c);
  }
  if (!summary) return std::unexpected(CommitError(walked.id, summary.error(), &repo));
  return summary;
}

Error CommitError(const repo::ObjectId& commit, const Error& cause, const repo::GitRepository* repo) {
  Error e = Error::Wrap("commit " + commit.Hex(), cause);
  if (repo != nullptr && cause.Has(ErrorCode::NotFound)) {
    if (const std::string promisor = PromisorRemote(*repo); !promisor.empty()) {
      return Error(e.message() + "; " + PartialCloneAdvice(*repo, promisor), cause.code());
    }
  }
  // Unsupported is a limit of this tool's (trees nested too deep), not damage.
  const bool damage = cause.Has(ErrorCode::NotFound) || cause.Has(ErrorCode::Corrupt) || cause.Has(ErrorCode::IO) ||
                      cause.Has(ErrorCode::Unknown);
  if (!damage) return e;
  return Error(e.message() + "; check the repository with 'git fsck'", cause.code());
}

Status ForEachCommitUntilFailure(size_t n, std::string_view phase, const CollectSettings& settings,
                                 const std::function<Status(size_t)>& fn) {
  std::atomic<size_t> first_failed{n};
  std::mutex mu;
  std::map<size_t, Error> failures;
  ForEachCommit(n, phase, settings, [&](size_t i) {
    // Indexes before a failure still run, so that the first failure in walk order
    // is the one reported, whatever the threads' timing.
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    Status st = fn(i);
    if (st) return;
    std::lock_guard lock(mu);
    failures.emplace(i, std::move(st.error()));
    size_t seen = first_failed.load();
    while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
    }
  });
  if (failures.empty()) return {};
  return std::unexpected(std::move(failures.begin()->second));
}

}  // namespace quorvix::collect
