#pragma once

// Branch and tag attribution of the extracted commits.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collect/history.h"
#include "models/records.h"
#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::collect {

struct BranchStart {
  std::string short_name;
  repo::ObjectId start;  // zero for a symbolic reference: the walk starts at HEAD
};

// What the attribution needs of the references, read once and up front so that a
// failure to list them is met before any other work.
struct ReferenceList {
  std::vector<BranchStart> branches;  // in attribution order: the default branch first
  std::unordered_map<repo::ObjectId, std::vector<std::string>, repo::ObjectIdHash> tags_by_commit;
};

// Lists the references ("failed to get references" when they cannot be read).
// Branches in attribution order: the default branch first (the local branch X that
// refs/remotes/origin/HEAD names as refs/remotes/origin/X, else the local branch
// HEAD names); with HEAD detached, `ci_branch` (the branch a CI system builds,
// empty for none) starting at HEAD, right after that default (or, when there is no
// local one, after origin's remote-tracking default branch, else after
// `ci_target` as a remote-tracking or local branch) or first; the other
// local branches in listing order; then the remote-tracking branches of the
// configured remotes, named without the remote ("origin/main" -> "main"), each
// remote's default first. Tags are attached to the commit they finally name,
// annotated ones peeled; a tag naming a tree or a blob names no commit. A tag whose
// object is there but cannot be read fails the list ("failed to read tag NAME").
Result<ReferenceList> ListForAttribution(const repo::GitRepository& repo, std::string_view ci_branch = {},
                                         std::string_view ci_target = {});

// Which branch each commit is attributed to: the first branch, in attribution order,
// whose history holds it.
class ReferenceMaps {
 public:
  // The attribution of the commits at `positions` of `history` (which the
  // repository's walk from HEAD gave). The branches' walks take the history's own
  // parents rather than reading its commits again, and end once every one of those
  // commits has its branch. When no commit left out has a parent among them (the
  // commits after a last synced one, or all), a walk also stops at the commits left
  // out: what lies below them cannot be among those wanted.
  static ReferenceMaps Build(const repo::GitRepository& repo, ReferenceList list, const History& history,
                             const std::vector<size_t>& positions);
  // Fills the record's branch and tags.
  void Attribute(const repo::ObjectId& id, models::Commit& out) const;

 private:
  std::vector<std::string> branch_names_;
  std::unordered_map<repo::ObjectId, uint32_t, repo::ObjectIdHash> first_branch_;
  std::unordered_map<repo::ObjectId, std::vector<std::string>, repo::ObjectIdHash> tags_by_commit_;

  bool attributePruned(const repo::GitRepository& repo, const std::vector<BranchStart>& branches,
                       const History& history, const std::vector<size_t>& positions);
  void attributeFull(const repo::GitRepository& repo, const std::vector<BranchStart>& branches);
};

}  // namespace quorvix::collect
