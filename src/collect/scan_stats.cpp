#include <string>
#include <unordered_set>
#include <vector>

#include "collect/scanner.h"
#include "diffstat/change_stats.h"
#include "repo/encoding.h"

namespace quorvix::collect {

namespace {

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

  auto history = History::Walk(
      repo_, settings_, [&](const repo::CommitObject& c) { authors.insert(repo::ToUtf8(c.author.email, c.encoding)); });
  if (!history) return std::unexpected(history.error().Phrased("failed to iterate commits"));
  stats.TotalCommits = static_cast<int64_t>(history->size());
  stats.FirstCommitDate = history->earliest();
  stats.LastCommitDate = history->latest();

  const repo::ObjectStore& store = repo_.objects();
  const auto& walked = history->commits();
  std::vector<CommitContribution> contributions(walked.size());
  ForEachCommit(walked.size(), "Computing changes", settings_, [&](size_t i) {
    repo::CommitObject c;
    c.tree = walked[i].tree;
    CommitContribution& out = contributions[i];
    if (repo_.IsShallowBoundary(walked[i].id)) {
      // Its parent is not in the clone: counted as a commit, without files or lines.
    } else if (!walked[i].parents.empty()) {
      c.parents.push_back(walked[i].parents.front());
      // A commit whose statistics cannot be computed contributes nothing. The walk
      // holds the parent's tree when it holds the parent: no need to read it again.
      auto parent = history->Find(c.parents.front());
      auto s = parent ? diffstat::firstParentFileStats(store, walked[*parent].tree, c)
                      : diffstat::firstParentFileStats(store, c);
      if (s) out.stats = std::move(*s);
    } else {
      out.stats = diffstat::rootFileStats(store, c);
    }
  });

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
