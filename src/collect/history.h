#pragma once

// The history pipeline's first stage: one walk from HEAD, described once and used
// by `scan`, the repository record and the extraction.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collect/identity.h"
#include "collect/progress.h"
#include "repo/repository.h"
#include "support/error.h"
#include "support/instant.h"

namespace quorvix::collect {

// Settings of the collection, built once by the command and passed down.
struct CollectSettings {
  size_t threads = 1;                     // worker threads for per-commit work; 1 = sequential
  ProgressFn progress;                    // receives the progress of long operations; may be empty
  repo::DiscoveryOptions discovery = {};  // GIT_DIR, GIT_WORK_TREE, GIT_CEILING_DIRECTORIES, the owner check, as read
  std::string home_dir = {};              // the user's home, for a path given as "~/…"; empty when unknown
  // The branch a CI system says it builds (config::CiBranch); empty when none.
  // With HEAD detached, it names the commits reachable from HEAD.
  std::string ci_branch = {};
  // The branch whose commits keep its name in a CI job (config::CiTargetBranch):
  // with HEAD detached and no default branch known, its local or remote-tracking
  // branch comes first. Empty when none.
  std::string ci_target_branch = {};
  // The CI variable that says HEAD is a pull request's synthetic merge
  // (config::PullRequestMerge); empty when none.
  std::string ci_merge = {};
  // The repository's address when the user sets it (QUORVIX_REPOSITORY_URL,
  // repository_url), over what the remotes say.
  RepositoryOverride repository = {};
  // Whether a partial clone's missing objects are fetched through git when the
  // repository is opened (QUORVIX_FETCH_MISSING=1; never without it), and what
  // is told before git runs.
  bool fetch_missing = false;
  std::function<void(std::string_view)> notice = {};
};

// Which step of a walk failed, so that each caller can say it in its own words.
enum class WalkStage {
  Head,   // HEAD could not be resolved
  Start,  // the start commit could not be loaded
  Walk,   // a commit further down could not be loaded
};

struct WalkFailure {
  WalkStage stage;
  Error error;
  // "failed to get HEAD: …", "failed to get commit log: …" or "<walk_phrase>: …".
  Error Phrased(std::string_view walk_phrase) const;
};

// Why HEAD (`repo.ResolveHead()` failing with `cause`) names no commit: a branch
// that does not exist yet, as in a repository without commits, is told as "the
// current branch 'main' has no commits yet"; any other cause stays as it is.
Error HeadFailure(const repo::GitRepository& repo, Error cause);

// What a commit of the walk keeps: enough to compute its statistics and to tell
// ancestry, nothing that grows with its content.
struct WalkedCommit {
  repo::ObjectId id;
  repo::ObjectId tree;
  std::vector<repo::ObjectId> parents;
};

// The commits reachable from HEAD in walk order (newest first, depth first).
class History {
 public:
  // Walks from HEAD. `inspect`, when given, sees each whole commit once, in walk
  // order (the history itself keeps only ids, trees and parents).
  static std::expected<History, WalkFailure> Walk(const repo::GitRepository& repo, const CollectSettings& settings,
                                                  const std::function<void(const repo::CommitObject&)>& inspect = {});
  // The same commits in the same order, read as cheaply as they can be: trees and
  // parents from the commit-graph or from each commit's header lines
  // (repo::CommitLinkReader), the same failures for what is read. Without the
  // author instants: earliest() and latest() are zero until ReadAuthorSpan().
  static std::expected<History, WalkFailure> WalkLinks(const repo::GitRepository& repo,
                                                       const CollectSettings& settings);
  // Reads every commit's author instant for earliest() and latest(), as Walk does.
  // Fails with the first commit that cannot be read.
  Status ReadAuthorSpan(const repo::GitRepository& repo);

  // From a commit-graph, the ids, trees and parents are read here on the first
  // call: the runs that only count ancestry never pay for them.
  const std::vector<WalkedCommit>& commits() const;
  size_t size() const { return parent_begin_.size() - 1; }
  // One commit of the walk, without listing them all.
  WalkedCommit At(size_t i) const;
  repo::ObjectId Id(size_t i) const;
  // The positions of commit `i`'s parents in this history, in their stored order;
  // kOutside for a parent the walk did not reach (past a shallow boundary).
  static constexpr uint32_t kOutside = ~uint32_t{0};
  std::span<const uint32_t> ParentPositions(size_t i) const {
    return {parent_at_.data() + parent_begin_[i], parent_at_.data() + parent_begin_[i + 1]};
  }
  // Whether the commit-graph this history was read from tells the truth about the
  // commits at `positions` and the first parents their changes are counted
  // against: each one's tree and parents as its object states them. A graph can
  // be rewritten to lie and still hold its checksum. True when no graph was read;
  // an object that cannot be read is left to whoever reads it next. Reads the
  // objects on the worker pool.
  bool AgreesWithObjects(const repo::GitRepository& repo, std::span<const size_t> positions,
                         const CollectSettings& settings) const;
  // The earliest and the latest author instants (zero for an empty history).
  const Instant& earliest() const { return earliest_; }
  const Instant& latest() const { return latest_; }
  // Position of a commit in the walk, if the walk holds it.
  std::optional<size_t> Find(const repo::ObjectId& id) const;

  // The positions of the commits that are neither `stop` nor one of its ancestors,
  // in walk order. `stop` may lie outside this history: then its ancestors are
  // read from the repository, and when one cannot be loaded the ancestors found up
  // to there count.
  std::vector<size_t> After(const repo::GitRepository& repo, const repo::ObjectId& stop) const;
  // After() the commit that `last_synced` names when it is a full commit hash
  // (FullCommitHash); every position otherwise, an empty text included.
  std::vector<size_t> After(const repo::GitRepository& repo, std::string_view last_synced) const;

  // How many commits `id`'s ancestry holds, `id` included: those of this history
  // it reaches, and those outside it read from the repository (up to where one
  // cannot be loaded). 0 when `id` names no commit that can be loaded.
  size_t AncestryCount(const repo::GitRepository& repo, const repo::ObjectId& id) const;

  // `id` and its ancestors: which positions of this history they hold, and how
  // many more there are outside it (read from the repository, up to where one
  // cannot be read). After() and AncestryCount() in one walk.
  struct Ancestry {
    std::vector<bool> in_history;
    size_t in_history_count = 0;
    size_t outside_count = 0;
  };
  Ancestry AncestryOf(const repo::GitRepository& repo, const repo::ObjectId& id) const;

 private:
  // Fills parent_at_ from the commits' parent ids.
  void indexParents();
  void materialize() const;

  // A walk over a commit-graph keeps each position's graph position (at_graph_,
  // kOutside for a commit read from its object, which outside_ holds) and fills
  // commits_ on the first call of commits(); other walks fill commits_ as they go.
  mutable std::vector<WalkedCommit> commits_;
  std::vector<uint32_t> at_graph_;
  std::vector<std::pair<uint32_t, WalkedCommit>> outside_;  // by walk position
  const WalkedCommit& outside(size_t i) const;
  WalkedCommit fromGraph(uint32_t graph_at) const;
  struct Lazy {
    std::once_flag once;
  };
  std::unique_ptr<Lazy> lazy_ = std::make_unique<Lazy>();
  // Positions by id: through graph_ for the commits its commit-graph holds
  // (by_graph_[graph position]), in index_ for the others.
  std::unordered_map<repo::ObjectId, uint32_t, repo::ObjectIdHash> index_;
  std::shared_ptr<const repo::CommitGraph> graph_;
  std::vector<uint32_t> by_graph_;
  std::vector<uint32_t> parent_begin_{0};
  std::vector<uint32_t> parent_at_;
  Instant earliest_, latest_;
};

// A commit hash as the service stores it, when it can name a commit of a
// repository whose names have `hash_size` bytes: exactly twice that many
// lower-case hexadecimal digits (40 for SHA-1, 64 for SHA-256).
std::optional<repo::ObjectId> FullCommitHash(std::string_view hash, size_t hash_size);

// Runs fn(i) for i in [0, n) on the worker pool, reporting `phase` progress.
void ForEachCommit(size_t n, std::string_view phase, const CollectSettings& settings,
                   const std::function<void(size_t)>& fn);

}  // namespace quorvix::collect
