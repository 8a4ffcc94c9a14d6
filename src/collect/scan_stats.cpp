/*
 * Computes the statistics of a whole repository: references first, then one walk from HEAD, then
 * the line changes of each walked commit. The walk gathers author emails and yields the history
 * whose indexes the workers use; their results are summed on the calling thread once they have all
 * ended. A failure at any stage returns an error and no partial figures.
 */
#include <string>
#include <unordered_set>
#include <vector>

#include "collect/changes.h"
#include "collect/scanner.h"
#include "repo/encoding.h"

namespace quorvix::collect {

namespace {

// Per-commit contribution, computed on worker threads and merged in walk order.
struct CommitContribution {
  std::vector<models::FileChangeStat> stats;  // Name: the path the record carries, a rename's new path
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

  // Authors are told apart by email alone, converted to UTF-8 first so that one address stored in
  // two encodings counts once.
  auto history = History::Walk(
      repo_, settings_, [&](const repo::CommitObject& c) { authors.insert(repo::ToUtf8(c.author.email, c.encoding)); });
  if (!history) return std::unexpected(history.error().Phrased("failed to iterate commits"));
  stats.TotalCommits = static_cast<int64_t>(history->size());
  stats.FirstCommitDate = history->earliest();
  stats.LastCommitDate = history->latest();

  const auto& walked = history->commits();
  // Sized before the workers start, so that each writes only the slot of its own commit and no
  // lock is needed.
  std::vector<CommitContribution> contributions(walked.size());
  auto computed = ForEachCommitUntilFailure(walked.size(), "Computing changes", settings_, [&](size_t i) -> Status {
    auto summary = CommitChanges(repo_, *history, i);
    if (!summary) return std::unexpected(summary.error());
    std::vector<models::FileChangeStat>& out = contributions[i].stats;
    out.reserve(summary->Files.size());
    for (models::File& f : summary->Files) out.push_back({std::move(f.Path), f.LinesAdded, f.LinesDeleted});
    return {};
  });
  if (!computed) return std::unexpected(computed.error());

  for (CommitContribution& c : contributions) {
    for (models::FileChangeStat& s : c.stats) {
      stats.TotalLinesAdded += s.Additions;
      stats.TotalLinesDeleted += s.Deletions;
      // The set counts a path once however many commits touch it: three commits changing the same
      // file add their lines three times but one to TotalFiles.
      files.insert(std::move(s.Name));
    }
  }
  stats.TotalAuthors = static_cast<int64_t>(authors.size());
  stats.TotalFiles = static_cast<int64_t>(files.size());
  return stats;
}

}  // namespace quorvix::collect
