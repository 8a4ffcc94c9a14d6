#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "diffstat/change_stats.h"
#include "repo/encoding.h"
#include "repo/history.h"
#include "collect/parallel.h"
#include "repo/refs.h"
#include "collect/scanner.h"

namespace quorvix::collect {

namespace {

// Which local branch each commit is attributed to, and the tag names stored per hash.
// Only the first branch in listing order whose history holds a commit is ever used,
// so a commit maps to that branch's index alone.
struct ReferenceMaps {
  std::vector<std::string> branch_names;
  std::unordered_map<repo::ObjectId, uint32_t, repo::ObjectIdHash> first_branch;
  std::unordered_map<repo::ObjectId, std::vector<std::string>, repo::ObjectIdHash> tags_by_hash;
};

struct BranchStart {
  std::string short_name;
  repo::ObjectId start;  // zero for a symbolic reference: the walk starts at HEAD
};

// Each branch walk stops where an earlier branch's walk already went: everything
// below such a commit belongs to that earlier branch. Fails (returns false) when a
// commit cannot be loaded, since then the pruned and full walks may differ.
bool AttributeBranchesPruned(const repo::GitRepository& repo, const std::vector<BranchStart>& branches,
                             ReferenceMaps& maps) {
  const repo::ObjectStore& store = repo.objects();
  std::vector<repo::ObjectId> pending;
  for (const BranchStart& b : branches) {
    auto walk = repo::HistoryWalk::Prepare(repo, b.start);
    if (!walk) continue;  // a branch whose walk cannot start is passed over
    auto index = static_cast<uint32_t>(maps.branch_names.size());
    maps.branch_names.push_back(b.short_name);
    auto visit = [&](const repo::ObjectId& id, const repo::CommitObject& c) {
      maps.first_branch.emplace(id, index);
      for (auto it = c.parents.rbegin(); it != c.parents.rend(); ++it) {
        if (!maps.first_branch.contains(*it)) pending.push_back(*it);
      }
    };
    if (maps.first_branch.contains(walk->start())) continue;
    visit(walk->start(), walk->start_commit());
    while (!pending.empty()) {
      repo::ObjectId id = pending.back();
      pending.pop_back();
      if (maps.first_branch.contains(id)) continue;
      auto c = repo::LoadCommit(store, id);
      if (!c) return false;
      visit(id, *c);
    }
  }
  return true;
}

// The plain form: every branch walked whole, in listing order; a walk that fails
// part way keeps what it handed over.
void AttributeBranchesFull(const repo::GitRepository& repo, const std::vector<BranchStart>& branches,
                           ReferenceMaps& maps) {
  for (const BranchStart& b : branches) {
    auto walk = repo::HistoryWalk::Prepare(repo, b.start);
    if (!walk) continue;
    auto index = static_cast<uint32_t>(maps.branch_names.size());
    maps.branch_names.push_back(b.short_name);
    (void)walk->Run([&](const repo::ObjectId& id, const repo::CommitObject&) -> Result<repo::WalkControl> {
      maps.first_branch.emplace(id, index);
      return repo::WalkControl::Continue;
    });
  }
}

Result<ReferenceMaps> buildReferenceMaps(const repo::GitRepository& repo) {
  auto refs = repo.References();
  if (!refs) return Fail("failed to get references", refs.error());
  ReferenceMaps maps;
  std::vector<BranchStart> branches;
  for (const repo::Reference& ref : *refs) {
    if (ref.name.starts_with("refs/heads/")) {
      branches.push_back({repo::ShortName(ref.name), ref.kind == repo::ReferenceKind::Hash ? ref.hash : repo::ObjectId{}});
    } else if (ref.name.starts_with("refs/tags/")) {
      // A symbolic tag reference stores no hash and names no commit.
      if (ref.kind == repo::ReferenceKind::Hash) maps.tags_by_hash[ref.hash].push_back(repo::ShortName(ref.name));
    }
  }
  if (!AttributeBranchesPruned(repo, branches, maps)) {
    maps.branch_names.clear();
    maps.first_branch.clear();
    AttributeBranchesFull(repo, branches, maps);
  }
  return maps;
}

models::Author ToAuthor(repo::Signature&& sig) {
  models::Author a;
  a.Name = std::move(sig.name);
  a.Email = std::move(sig.email);
  a.Timezone = sig.when.zone_name();
  return a;
}

// The record without its branch and tags, which come from the reference maps.
models::Commit extractCommitDetails(const repo::ObjectStore& store, const repo::ObjectId& id, repo::CommitObject&& commit) {
  models::Commit out;
  repo::ConvertToUtf8(commit);
  out.Hash = id.Hex();
  out.ShortHash = out.Hash.substr(0, 7);
  out.Date = commit.author.when;
  out.Author = ToAuthor(std::move(commit.author));
  out.Committer = ToAuthor(std::move(commit.committer));
  out.ParentHashes.reserve(commit.parents.size());
  for (const repo::ObjectId& p : commit.parents) out.ParentHashes.push_back(p.Hex());
  diffstat::ChangeSummary summary = diffstat::commitChangeSummary(store, commit);
  out.Files = std::move(summary.Files);
  out.FilesChanged = summary.FilesChanged;
  out.LinesAdded = summary.LinesAdded;
  out.LinesDeleted = summary.LinesDeleted;
  out.Message = std::move(commit.message);
  return out;
}

void attributeReferences(const repo::ObjectId& id, const ReferenceMaps& maps, models::Commit& out) {
  if (auto it = maps.first_branch.find(id); it != maps.first_branch.end()) {
    out.Branch = maps.branch_names[it->second];
  }
  if (auto it = maps.tags_by_hash.find(id); it != maps.tags_by_hash.end()) out.Tags = it->second;
}

// The stop hash as an object name, when it can equal a commit's hash text byte for
// byte: 40 lower-case hexadecimal digits.
std::optional<repo::ObjectId> StopId(const std::string& hash) {
  if (hash.size() != 40) return std::nullopt;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return repo::ObjectId::FromHex(hash);
}

struct Walked {
  repo::ObjectId id;
  repo::CommitObject commit;
};

}  // namespace

Result<std::vector<models::Commit>> Scanner::ExtractCommitsAfter(const std::string& hash) const {
  auto head = repo_.ResolveHead();
  if (!head) return Fail("failed to get HEAD", head.error());
  // The branch walks read the whole history once more, on one thread: they run beside
  // the walk from HEAD and the per-commit work instead of before them (unless work is
  // to be sequential), and their failure still comes first.
  const auto policy = WorkerThreads() > 1 ? std::launch::async : std::launch::deferred;
  std::future<Result<ReferenceMaps>> maps_job = std::async(policy, [this] { return buildReferenceMaps(repo_); });

  auto walk = repo::HistoryWalk::Prepare(repo_, head->hash);
  if (!walk) {
    auto maps = maps_job.get();
    if (!maps) return std::unexpected(maps.error());
    return Fail("failed to get commit log", walk.error());
  }

  std::optional<repo::ObjectId> stop = StopId(hash);
  std::vector<Walked> walked;
  ProgressMeter walking(progress_, "Walking history", 0);
  auto run = walk->Run([&](const repo::ObjectId& id, const repo::CommitObject& c) -> Result<repo::WalkControl> {
    if (stop && id == *stop) return repo::WalkControl::Stop;
    walked.push_back({id, c});
    walking.Add();
    return repo::WalkControl::Continue;
  });
  if (!run) {
    auto maps = maps_job.get();
    if (!maps) return std::unexpected(maps.error());
    return Fail("failed to extract commits", run.error());
  }
  walking.Finish();

  const repo::ObjectStore& store = repo_.objects();
  std::vector<models::Commit> commits(walked.size());
  ProgressMeter computing(progress_, "Extracting commits", walked.size());
  ParallelFor(walked.size(), WorkerThreads(), [&](size_t i) {
    commits[i] = extractCommitDetails(store, walked[i].id, std::move(walked[i].commit));
    computing.Add();
  });
  computing.Finish();

  auto maps = maps_job.get();
  if (!maps) return std::unexpected(maps.error());
  for (size_t i = 0; i < commits.size(); ++i) attributeReferences(walked[i].id, *maps, commits[i]);
  return commits;
}

Result<std::vector<models::Commit>> Scanner::ExtractAllCommits() const { return ExtractCommitsAfter(""); }

}  // namespace quorvix::collect
