#pragma once

// git's commit-graph: the commits of a repository with their trees and parents in
// one file (objects/info/commit-graph) or a chain of files (objects/info/
// commit-graphs/), so that a walk need not inflate a single commit. The file comes
// from outside: it is used only when its checksum holds and every position in it
// points inside it; anything else makes it absent, and the objects are read instead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo/object_store.h"

namespace quorvix::repo {

class CommitGraph {
 public:
  // The graph of the first of `object_dirs` that has one, as git picks it: the single
  // file, else the chain, whose files may lie in any of the directories. A chain
  // whose file is missing or damaged keeps the layers below it. Null when there is
  // none, or none that holds.
  static std::shared_ptr<const CommitGraph> Open(const std::vector<std::string>& object_dirs,
                                                 size_t hash_size = kSha1Size);

  ~CommitGraph();
  CommitGraph(const CommitGraph&) = delete;
  CommitGraph& operator=(const CommitGraph&) = delete;

  // Commits in all layers; positions run from 0 to size() - 1, the lowest layer first.
  uint32_t size() const { return total_; }
  std::optional<uint32_t> Find(const ObjectId& id) const;
  ObjectId Id(uint32_t pos) const;
  ObjectId Tree(uint32_t pos) const;
  // Appends the positions of the commit's parents, in their stored order.
  void Parents(uint32_t pos, std::vector<uint32_t>& out) const;
  // The committer's time, seconds since the epoch.
  int64_t CommitTime(uint32_t pos) const;
  size_t layers() const { return layers_.size(); }

  struct Layer;

 private:
  explicit CommitGraph(std::vector<std::unique_ptr<Layer>> layers);
  const Layer& layerOf(uint32_t& pos) const;

  std::vector<std::unique_ptr<Layer>> layers_;
  uint32_t total_ = 0;
};

}  // namespace quorvix::repo
