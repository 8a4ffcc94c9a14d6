#include "collect/references.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_set>

#include "repo/history.h"
#include "repo/tag.h"

namespace quorvix::collect {

namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kRemotes = "refs/remotes/";
constexpr std::string_view kOriginHead = "refs/remotes/origin/HEAD";
constexpr std::string_view kOrigin = "refs/remotes/origin/";

// The short name of the local branch to attribute first, if any.
std::optional<std::string> defaultBranch(const repo::GitRepository& repo, const std::vector<repo::Reference>& refs) {
  auto has_local = [&](std::string_view short_name) {
    return std::any_of(refs.begin(), refs.end(), [&](const repo::Reference& r) {
      return r.name.size() == kHeads.size() + short_name.size() && r.name.starts_with(kHeads) &&
             std::string_view(r.name).substr(kHeads.size()) == short_name;
    });
  };
  for (const repo::Reference& r : refs) {
    if (r.name == kOriginHead && r.kind == repo::ReferenceKind::Symbolic && r.target.starts_with(kOrigin)) {
      std::string name = r.target.substr(kOrigin.size());
      if (has_local(name)) return name;
    }
  }
  // HEAD as stored: a symbolic HEAD names the checked-out branch.
  if (auto head = repo.refs().Lookup("HEAD");
      head && head->kind == repo::ReferenceKind::Symbolic && head->target.starts_with(kHeads)) {
    std::string name = head->target.substr(kHeads.size());
    if (has_local(name)) return name;
  }
  return std::nullopt;
}

// The remote-tracking branch that refs/remotes/origin/HEAD names, as a branch
// without the remote's prefix; none when there is no such branch.
std::vector<BranchStart> originDefault(const std::vector<repo::Reference>& refs) {
  for (const repo::Reference& r : refs) {
    if (r.name != kOriginHead || r.kind != repo::ReferenceKind::Symbolic || !r.target.starts_with(kOrigin)) continue;
    for (const repo::Reference& b : refs) {
      if (b.name == r.target && b.kind == repo::ReferenceKind::Hash) return {{b.name.substr(kOrigin.size()), b.hash}};
    }
  }
  return {};
}

// The configured remote whose tracking references `name` (under refs/remotes/)
// belongs to: the longest remote name that begins it, as remote names may hold
// a slash. None for references of no remote (refs/remotes/pull/1/merge, left by
// CI checkouts of pull requests).
std::optional<std::string_view> remoteOf(std::string_view name, const std::vector<repo::Remote>& remotes) {
  std::string_view rest = name.substr(kRemotes.size());
  std::optional<std::string_view> best;
  for (const repo::Remote& r : remotes) {
    if (rest.size() > r.name.size() + 1 && rest.starts_with(r.name) && rest[r.name.size()] == '/' &&
        (!best || r.name.size() > best->size())) {
      best = std::string_view(name).substr(kRemotes.size(), r.name.size());
    }
  }
  return best;
}

// The remote-tracking branches, named without their remote ("origin/main" ->
// "main"): each remote's default (refs/remotes/<remote>/HEAD) first, then the
// others in listing order.
std::vector<BranchStart> remoteTrackingBranches(const repo::GitRepository& repo,
                                                const std::vector<repo::Reference>& refs) {
  auto remotes = repo.Remotes();
  if (!remotes) return {};
  std::vector<BranchStart> defaults, others;
  std::vector<std::string> default_refs;
  for (const repo::Reference& r : refs) {
    if (!r.name.starts_with(kRemotes)) continue;
    auto remote = remoteOf(r.name, *remotes);
    if (!remote) continue;
    const std::string prefix = std::string(kRemotes) + std::string(*remote) + "/";
    if (r.name == prefix + "HEAD" && r.kind == repo::ReferenceKind::Symbolic && r.target.starts_with(prefix)) {
      default_refs.push_back(r.target);
    }
  }
  for (const repo::Reference& r : refs) {
    if (!r.name.starts_with(kRemotes) || r.kind != repo::ReferenceKind::Hash) continue;
    auto remote = remoteOf(r.name, *remotes);
    if (!remote) continue;
    BranchStart b{r.name.substr(kRemotes.size() + remote->size() + 1), r.hash};
    const bool is_default = std::find(default_refs.begin(), default_refs.end(), r.name) != default_refs.end();
    (is_default ? defaults : others).push_back(std::move(b));
  }
  defaults.insert(defaults.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return defaults;
}

// The branch named `name` as the CI's target: the local branch, else origin's
// remote-tracking one, else another remote's; none when the clone has none.
std::vector<BranchStart> namedBranch(const repo::GitRepository& repo, const std::vector<repo::Reference>& refs,
                                     std::string_view name) {
  const std::string local = std::string(kHeads) + std::string(name);
  const std::string origin = std::string(kOrigin) + std::string(name);
  const repo::Reference* found = nullptr;
  for (const repo::Reference& r : refs) {
    if (r.kind != repo::ReferenceKind::Hash) continue;
    if (r.name == local) return {{std::string(name), r.hash}};
    if (r.name == origin) found = &r;
  }
  if (found == nullptr) {
    if (auto remotes = repo.Remotes()) {
      for (const repo::Reference& r : refs) {
        auto remote = r.kind == repo::ReferenceKind::Hash && r.name.starts_with(kRemotes) ? remoteOf(r.name, *remotes)
                                                                                          : std::nullopt;
        if (remote && std::string_view(r.name).substr(kRemotes.size() + remote->size() + 1) == name) {
          found = &r;
          break;
        }
      }
    }
  }
  if (found == nullptr) return {};
  return {{std::string(name), found->hash}};
}

}  // namespace

Result<ReferenceList> ListForAttribution(const repo::GitRepository& repo, std::string_view ci_branch,
                                         std::string_view ci_target) {
  auto refs = repo.References();
  if (!refs) return Fail("failed to get references", refs.error());
  ReferenceList list;
  for (const repo::Reference& ref : *refs) {
    if (ref.name.starts_with(kHeads)) {
      list.branches.push_back(
          {repo::ShortName(ref.name), ref.kind == repo::ReferenceKind::Hash ? ref.hash : repo::ObjectId{}});
    } else if (ref.name.starts_with("refs/tags/")) {
      // A symbolic tag reference stores no hash and names no commit.
      if (ref.kind != repo::ReferenceKind::Hash) continue;
      auto commit = repo::PeelToCommit(repo.objects(), ref.hash);
      if (!commit) return Fail("failed to read tag " + repo::ShortName(ref.name), commit.error());
      if (*commit) list.tags_by_commit[**commit].push_back(repo::ShortName(ref.name));
    }
  }
  auto first = defaultBranch(repo, *refs);
  if (first) {
    auto it = std::find_if(list.branches.begin(), list.branches.end(),
                           [&](const BranchStart& b) { return b.short_name == *first; });
    if (it != list.branches.end()) std::rotate(list.branches.begin(), it, it + 1);
  }
  // A detached HEAD in a CI checkout: the branch the CI builds takes the place of
  // the checked-out branch, after the remote's default branch if that is known
  // (as a local branch, or else as origin's remote-tracking one).
  auto head = repo.refs().Lookup("HEAD");
  const bool detached = head && head->kind == repo::ReferenceKind::Hash;
  if (detached && (!ci_branch.empty() || !ci_target.empty())) {
    std::vector<BranchStart> ahead;
    if (!first) ahead = originDefault(*refs);
    // Without a known default, the CI's target keeps its commits: in a merge
    // request pipeline the source branch also holds the target's history.
    if (!first && ahead.empty() && !ci_target.empty()) ahead = namedBranch(repo, *refs, ci_target);
    if (!ci_branch.empty()) ahead.push_back(BranchStart{std::string(ci_branch), head->hash});
    const auto at = list.branches.begin() + (first ? 1 : 0);
    list.branches.insert(at, std::make_move_iterator(ahead.begin()), std::make_move_iterator(ahead.end()));
  }
  // Remote-tracking branches name only what no local branch holds.
  std::vector<BranchStart> tracking = remoteTrackingBranches(repo, *refs);
  list.branches.insert(list.branches.end(), std::make_move_iterator(tracking.begin()),
                       std::make_move_iterator(tracking.end()));
  return list;
}

ReferenceMaps ReferenceMaps::Build(const repo::GitRepository& repo, ReferenceList list, const History& history,
                                   const std::vector<size_t>& positions) {
  ReferenceMaps maps;
  maps.tags_by_commit_ = std::move(list.tags_by_commit);
  if (!maps.attributePruned(repo, list.branches, history, positions)) {
    maps.branch_names_.clear();
    maps.first_branch_.clear();
    maps.attributeFull(repo, list.branches);
  }
  return maps;
}

void ReferenceMaps::Attribute(const repo::ObjectId& id, models::Commit& out) const {
  if (auto it = first_branch_.find(id); it != first_branch_.end()) out.Branch = branch_names_[it->second];
  if (auto it = tags_by_commit_.find(id); it != tags_by_commit_.end()) out.Tags = it->second;
}

// Each branch walk stops where an earlier branch's walk already went: everything
// below such a commit belongs to that earlier branch. Fails (returns false) when a
// commit cannot be read, since then the pruned and full walks may differ.
bool ReferenceMaps::attributePruned(const repo::GitRepository& repo, const std::vector<BranchStart>& branches,
                                    const History& history, const std::vector<size_t>& positions) {
  // Commits are named by position: only those that are wanted, or whose parents
  // lie outside the history, are looked up.
  const size_t n = history.size();
  const bool shallow = repo.IsShallow();
  std::vector<uint8_t> wanted(n, 0);
  for (size_t p : positions) wanted[p] = 1;
  size_t remaining = 0;
  for (uint8_t w : wanted) remaining += w;
  // The commits left out hold only their own kind below them when none has a wanted
  // parent; then a walk that meets one has nothing more to find there.
  bool closed = true;
  for (size_t i = 0; i < n && closed; ++i) {
    if (wanted[i] || (shallow && repo.IsShallowBoundary(history.Id(i)))) continue;
    for (uint32_t p : history.ParentPositions(i)) {
      if (p != History::kOutside && wanted[p]) closed = false;
    }
  }

  repo::CommitLinkReader reader(repo);
  std::vector<uint8_t> seen(n, 0);  // the history's commits some walk reached
  std::unordered_set<repo::ObjectId, repo::ObjectIdHash> seen_outside;
  std::vector<uint32_t> inside;
  std::vector<repo::ObjectId> outside;
  repo::ObjectId tree;
  std::vector<repo::ObjectId> parents;
  uint32_t index = 0;
  auto reach = [&](uint32_t at) {
    if (seen[at]) return;
    seen[at] = 1;
    if (wanted[at]) {
      first_branch_.emplace(history.Id(at), index);
      --remaining;
    } else if (closed) {
      return;
    }
    inside.push_back(at);
  };
  for (const BranchStart& b : branches) {
    if (remaining == 0) break;
    // A branch whose start is not a readable commit is passed over, as the full form
    // passes over a walk that cannot start.
    repo::ObjectId start = b.start;
    if (start.IsZero()) {
      auto head = repo.ResolveHead();
      if (!head) continue;
      start = head->hash;
    }
    if (!history.Find(start) && !seen_outside.contains(start) && !reader.Read(start, tree, parents)) continue;
    index = static_cast<uint32_t>(branch_names_.size());
    branch_names_.push_back(b.short_name);
    outside.assign(1, start);
    while ((!inside.empty() || !outside.empty()) && remaining > 0) {
      if (!inside.empty()) {
        const uint32_t at = inside.back();
        inside.pop_back();
        if (shallow && repo.IsShallowBoundary(history.Id(at))) continue;  // its parents are not followed
        const std::span<const uint32_t> up = history.ParentPositions(at);
        for (size_t k = 0; k < up.size(); ++k) {
          if (up[k] != History::kOutside) {
            reach(up[k]);
          } else {
            outside.push_back(history.At(at).parents[k]);
          }
        }
        continue;
      }
      repo::ObjectId id = outside.back();
      outside.pop_back();
      if (auto at = history.Find(id)) {
        reach(static_cast<uint32_t>(*at));
        continue;
      }
      if (!seen_outside.insert(id).second) continue;
      if (!reader.Read(id, tree, parents)) return false;
      if (repo.IsShallowBoundary(id)) continue;
      outside.insert(outside.end(), parents.begin(), parents.end());
    }
    inside.clear();
    outside.clear();
  }
  return true;
}

// The plain form: every branch walked whole, in attribution order; a walk that
// fails part way keeps what it handed over.
void ReferenceMaps::attributeFull(const repo::GitRepository& repo, const std::vector<BranchStart>& branches) {
  for (const BranchStart& b : branches) {
    auto walk = repo::HistoryWalk::Prepare(repo, b.start);
    if (!walk) continue;
    auto index = static_cast<uint32_t>(branch_names_.size());
    branch_names_.push_back(b.short_name);
    (void)walk->Run([&](const repo::ObjectId& id, const repo::CommitObject&) -> Result<repo::WalkControl> {
      first_branch_.emplace(id, index);
      return repo::WalkControl::Continue;
    });
  }
}

}  // namespace quorvix::collect
