#include <string>
#include <unordered_set>
#include <vector>

#include "diffstat/change_stats.h"
#include "repo/encoding.h"
#include "repo/history.h"
#include "collect/parallel.h"
#include "repo/refs.h"
#include "collect/scanner.h"

namespace quorvix::collect {

namespace {

// What the statistics need of one commit; messages are not kept.
struct WalkedCommit {
  repo::CommitObject commit;  // tree and parents only
};

// Per-commit contribution, computed on worker threads and merged in walk order.
struct CommitContribution {
  std::vector<models::FileChangeStat> stats;
};

}  // namespace

Result<models::Stats> Scanner::ScanRepository() const {
  models::Stats stats;
  std::unordered_set<std::string> branches, tags, authors, files;

  auto refs = repo_.References();
  if (!refs) return Fail("failed to get references", refs.error());
  for (const repo::Reference& ref : *refs) {
    if (ref.name.starts_with("refs/heads/")) {
      branches.insert(repo::ShortName(ref.name));
    } else if (ref.name.starts_with("refs/tags/")) {
      tags.insert(repo::ShortName(ref.name));
    }
  }
  stats.Branches.assign(branches.begin(), branches.end());
  stats.Tags.assign(tags.begin(), tags.end());

  auto head = repo_.ResolveHead();
  if (!head) return Fail("failed to get HEAD", head.error());
  auto walk = repo::HistoryWalk::Prepare(repo_, head->hash);
  if (!walk) return Fail("failed to get commit log", walk.error());

  std::vector<WalkedCommit> walked;
  ProgressMeter walking(progress_, "Walking history", 0);
  auto run = walk->Run([&](const repo::ObjectId&, const repo::CommitObject& c) -> Result<repo::WalkControl> {
    ++stats.TotalCommits;
    authors.insert(repo::ToUtf8(c.author.email, c.encoding));
    const Instant& when = c.author.when;
    if (stats.FirstCommitDate.IsZero() || when < stats.FirstCommitDate) stats.FirstCommitDate = when;
    if (when > stats.LastCommitDate) stats.LastCommitDate = when;
    WalkedCommit w;
    w.commit.tree = c.tree;
    if (!c.parents.empty()) w.commit.parents.push_back(c.parents.front());
    walked.push_back(std::move(w));
    walking.Add();
    return repo::WalkControl::Continue;
  });
  if (!run) return Fail("failed to iterate commits", run.error());
  walking.Finish();

  const repo::ObjectStore& store = repo_.objects();
  std::vector<CommitContribution> contributions(walked.size());
  ProgressMeter computing(progress_, "Computing changes", walked.size());
  ParallelFor(walked.size(), WorkerThreads(), [&](size_t i) {
    const repo::CommitObject& c = walked[i].commit;
    CommitContribution& out = contributions[i];
    if (!c.parents.empty()) {
      // A commit whose statistics cannot be computed contributes nothing.
      if (auto s = diffstat::firstParentFileStats(store, c)) out.stats = std::move(*s);
    } else {
      out.stats = diffstat::rootFileStats(store, c);
    }
    computing.Add();
  });
  computing.Finish();

  for (CommitContribution& c : contributions) {
    for (models::FileChangeStat& s : c.stats) {
      stats.TotalLinesAdded += s.Additions;
      stats.TotalLinesDelete += s.Deletions;
      files.insert(std::move(s.Name));
    }
  }
  stats.TotalAuthors = static_cast<int64_t>(authors.size());
  stats.TotalFiles = static_cast<int64_t>(files.size());
  return stats;
}

}  // namespace quorvix::collect
