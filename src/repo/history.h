#pragma once

#include <functional>
#include <memory>

#include "repo/commit.h"
#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::repo {

enum class WalkControl { Continue, Stop };

// Receives each commit of a walk once. Returning Stop ends the walk without
// error; returning an error ends it and becomes the walk's result.
using CommitVisitor = std::function<Result<WalkControl>(const ObjectId& id, const CommitObject& commit)>;

// The history walk: a depth-first pre-order from one commit that follows first
// parents down to a root, then backs up to the nearest commit with a parent not
// yet visited. Every reachable commit is handed over exactly once. In a shallow
// clone a boundary commit is handed over with its stored parents, which the walk
// does not follow.
//
// Preparing loads the start commit and can fail ("cannot start"); running can
// fail part way, after earlier commits were handed over.
class HistoryWalk {
 public:
  // An all-zero `start` means the commit that HEAD resolves to. Fails with the
  // HEAD resolution's error, or "object not found" when the start is not a commit.
  static Result<HistoryWalk> Prepare(const GitRepository& repo, const ObjectId& start);

  const ObjectId& start() const { return start_id_; }
  const CommitObject& start_commit() const { return start_commit_; }

  // Walks from the start; each call walks afresh. A parent that cannot be loaded
  // ends the walk with its error ("object not found").
  Status Run(const CommitVisitor& visit) const;

 private:
  HistoryWalk(std::shared_ptr<ObjectStore> store, std::shared_ptr<const ShallowSet> shallow, ObjectId id,
              CommitObject commit)
      : store_(std::move(store)), shallow_(std::move(shallow)), start_id_(id), start_commit_(std::move(commit)) {}

  std::shared_ptr<ObjectStore> store_;
  std::shared_ptr<const ShallowSet> shallow_;
  ObjectId start_id_;
  CommitObject start_commit_;
};

// A commit's tree and parents without the whole commit: from the repository's
// commit-graph when it holds the commit, else from the object's header lines.
// One reader per thread.
class CommitLinkReader {
 public:
  explicit CommitLinkReader(const GitRepository& repo) : store_(&repo.objects()), graph_(repo.Graph()) {}

  // Fails as LoadCommit does: "object not found" when the object is absent or not
  // a commit, ParseCommit's failures for a malformed header.
  Status Read(const ObjectId& id, ObjectId& tree, std::vector<ObjectId>& parents);
  // The same from the object alone, for a commit the graph is known not to hold.
  Status ReadObject(const ObjectId& id, ObjectId& tree, std::vector<ObjectId>& parents);
  const std::shared_ptr<const CommitGraph>& graph() const { return graph_; }

 private:
  const ObjectStore* store_;
  std::shared_ptr<const CommitGraph> graph_;
  std::vector<uint32_t> positions_;
};

}  // namespace quorvix::repo
