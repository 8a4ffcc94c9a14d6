/*
 * Walks commits depth first from a starting commit, and reads single commits' tree and parent
 * links. A walk is prepared first, which loads the start commit, and can then be run repeatedly
 * because its stack and visited set are local to each run. Link reads prefer the commit-graph and
 * fall back to the object store.
 */
#include "repo/history.h"

#include <unordered_set>
#include <vector>

namespace quorvix::repo {

Result<HistoryWalk> HistoryWalk::Prepare(const GitRepository& repo, const ObjectId& start) {
  ObjectId id = start;
  if (id.IsZero()) {
    auto head = repo.ResolveHead();
    if (!head) return std::unexpected(head.error());
    id = head->hash;
  }
  auto commit = LoadCommit(repo.objects(), id);
  if (!commit) return std::unexpected(commit.error());
  return HistoryWalk(repo.object_store(), repo.shallow(), id, std::move(*commit));
}

Status HistoryWalk::Run(const CommitVisitor& visit) const {
  std::unordered_set<ObjectId, ObjectIdHash> visited;
  // One flat stack of pending hashes, each commit's unvisited parents pushed in
  // reverse: popping yields exactly the order of a stack of parent lists with
  // cursors, without keeping exhausted lists along a long first-parent line.
  std::vector<ObjectId> pending;

  auto hand_over = [&](const ObjectId& id, const CommitObject& commit) -> Result<WalkControl> {
    // For a merge M of A and B, both children of R, B is pushed first and A second, so A pops next
    // and the order is M, A, R, B.
    visited.insert(id);
    auto control = visit(id, commit);
    if (!control || *control == WalkControl::Stop) return control;
    if (shallow_->contains(id)) return WalkControl::Continue;
    for (auto it = commit.parents.rbegin(); it != commit.parents.rend(); ++it) {
      if (!visited.contains(*it)) pending.push_back(*it);
    }
    return WalkControl::Continue;
  };

  auto control = hand_over(start_id_, start_commit_);
  if (!control) return std::unexpected(control.error());
  if (*control == WalkControl::Stop) return {};
  while (!pending.empty()) {
    ObjectId id = pending.back();
    pending.pop_back();
    // A commit can be pending twice, since it is marked only when handed over: if M has parents A
    // and B, and A has parent B, B is pushed by both.
    if (visited.contains(id)) continue;
    auto commit = LoadCommit(*store_, id);
    if (!commit) return std::unexpected(commit.error());
    control = hand_over(id, *commit);
    if (!control) return std::unexpected(control.error());
    if (*control == WalkControl::Stop) return {};
  }
  return {};
}

Status CommitLinkReader::Read(const ObjectId& id, ObjectId& tree, std::vector<ObjectId>& parents) {
  if (graph_) {
    if (auto pos = graph_->Find(id)) {
      tree = graph_->Tree(*pos);
      // Parents() appends, so the reused buffer must be emptied first. This shared buffer is why a
      // reader belongs to one thread.
      positions_.clear();
      graph_->Parents(*pos, positions_);
      parents.clear();
      for (uint32_t p : positions_) parents.push_back(graph_->Id(p));
      return {};
    }
  }
  return ReadObject(id, tree, parents);
}

Status CommitLinkReader::ReadObject(const ObjectId& id, ObjectId& tree, std::vector<ObjectId>& parents) {
  auto raw = store_->Read(id, ObjectType::Commit);
  if (!raw) return std::unexpected(raw.error());
  return ParseCommitLinks(raw->data(), tree, parents, id.size());
}

// Tests only the commits given, not their ancestors, so the caller must list every commit whose
// parents matter. An empty list succeeds.
Status GitRepository::RequireCompleteHistory(std::span<const ObjectId> commits) const {
  for (const ObjectId& id : commits) {
    if (!IsShallowBoundary(id)) continue;
    return Fail("this is a shallow clone: the parents of commit " + id.Hex().substr(0, 7) +
                    " are not in it, so its history cannot be sent whole; fetch the whole history with "
                    "'git fetch --unshallow' and push again",
                ErrorCode::Unsupported);
  }
  return {};
}

}  // namespace quorvix::repo
