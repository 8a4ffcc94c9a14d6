/*
 * Lists the commits reachable from HEAD by walk position and answers ancestry questions over those
 * positions. Walk reads whole commits through repo::HistoryWalk, while WalkLinks runs its own
 * stack and, where a commit-graph is present, keeps graph positions and leaves ids and trees to be
 * read later. An empty at_graph_ tells the accessors that commits_ is already complete; otherwise
 * they go through the graph or outside_. Both walks fill parent_begin_ and parent_at_ before
 * returning, because AncestryOf follows them, and After and AncestryCount build on its result.
 */
#include "collect/history.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <unordered_set>

#include "collect/parallel.h"
#include "repo/history.h"

namespace quorvix::collect {

Error HeadFailure(const repo::GitRepository& repo, Error cause) {
  if (!cause.Has(ErrorCode::NotFound)) return cause;
  auto head = repo.refs().Lookup("HEAD");
  if (!head || head->kind != repo::ReferenceKind::Symbolic || !repo::IsValidReferenceName(head->target)) return cause;
  // A target that exists, or whose lookup fails for another reason than absence, does not prove an
  // unborn branch, so the original cause is kept.
  if (auto branch = repo.refs().Lookup(head->target); branch || !branch.error().Has(ErrorCode::NotFound)) {
    return cause;
  }
  std::string_view name = head->target;
  // "refs/heads/main" is told as "main"; a target outside refs/heads/ keeps its full name.
  if (name.starts_with("refs/heads/")) name.remove_prefix(11);
  return Error("the current branch '" + std::string(name) + "' has no commits yet", ErrorCode::NotFound);
}

Error WalkFailure::Phrased(std::string_view walk_phrase) const {
  switch (stage) {
    case WalkStage::Head: return Error::Wrap("failed to get HEAD", error);
    case WalkStage::Start: return Error::Wrap("failed to get commit log", error);
    case WalkStage::Walk: break;
  }
  return Error::Wrap(walk_phrase, error);
}

std::expected<History, WalkFailure> History::Walk(const repo::GitRepository& repo, const CollectSettings& settings,
                                                  const std::function<void(const repo::CommitObject&)>& inspect) {
  auto head = repo.ResolveHead();
  if (!head) return std::unexpected(WalkFailure{WalkStage::Head, HeadFailure(repo, head.error())});
  auto walk = repo::HistoryWalk::Prepare(repo, head->hash);
  if (!walk) return std::unexpected(WalkFailure{WalkStage::Start, walk.error()});

  History h;
  ProgressMeter walking(settings.progress, "Walking history", 0);
  auto run = walk->Run([&](const repo::ObjectId& id, const repo::CommitObject& c) -> Result<repo::WalkControl> {
    if (inspect) inspect(c);
    const Instant& when = c.author.when;
    // A zero instant (an unreadable date) never stands as the earliest.
    if (h.earliest_.IsZero() || when < h.earliest_) h.earliest_ = when;
    if (when > h.latest_) h.latest_ = when;
    // Must come before the push_back: the size at this moment is the position the commit is about
    // to take, 0 for the first.
    h.index_.emplace(id, static_cast<uint32_t>(h.commits_.size()));
    h.commits_.push_back({id, c.tree, c.parents});
    walking.Add();
    return repo::WalkControl::Continue;
  });
  if (!run) return std::unexpected(WalkFailure{WalkStage::Walk, run.error()});
  // Waits for the end of the walk, since a parent usually gets its position after its child and
  // Find would miss it earlier.
  h.indexParents();
  walking.Finish();
  return h;
}

std::expected<History, WalkFailure> History::WalkLinks(const repo::GitRepository& repo,
                                                       const CollectSettings& settings) {
  auto head = repo.ResolveHead();
  if (!head) return std::unexpected(WalkFailure{WalkStage::Head, HeadFailure(repo, head.error())});
  repo::CommitLinkReader reader(repo);
  History h;
  h.graph_ = reader.graph();
  const repo::CommitGraph* graph = h.graph_.get();
  // Serves as both the visited set and the map from graph position to walk position; kOutside
  // means not reached yet.
  if (graph != nullptr) h.by_graph_.assign(graph->size(), kOutside);
  ProgressMeter walking(settings.progress, "Walking history", 0);

  // The order of repo::HistoryWalk: a depth-first pre-order, each commit's parents
  // pushed in reverse. A commit the graph holds is known there by position alone:
  // its parents' positions are all the walk needs, and its id, tree and parents'
  // ids wait for commits() or At(). The others are read from their objects.
  struct Pending {
    repo::ObjectId id;  // unset when graph_at is known
    uint32_t graph_at;  // kOutside: not known to be in the graph
  };
  std::vector<Pending> pending{{head->hash, kOutside}};
  // Each parent slot, in parent_at_'s layout: its graph position, or kOutside and
  // then its id in id_slots.
  std::vector<uint32_t> slots;
  std::vector<std::pair<uint32_t, repo::ObjectId>> id_slots;
  std::vector<uint32_t> positions;
  WalkedCommit c;
  bool first = true;
  while (!pending.empty()) {
    Pending next = pending.back();
    pending.pop_back();
    // Needed for HEAD and for parents of commits read from objects, which are known by id alone.
    // This is where the walk crosses from objects into the graph.
    if (next.graph_at == kOutside && graph != nullptr) {
      if (auto at = graph->Find(next.id)) next.graph_at = *at;
    }
    // parent_begin_ starts as {0} and gains one entry per kept commit, so its size less one is the
    // next free position. Duplicates leave the loop before that entry is added and use up no
    // position.
    const auto here = static_cast<uint32_t>(h.parent_begin_.size() - 1);
    if (next.graph_at != kOutside) {
      // Several children can push the same commit before it is popped; the first pop decides its
      // place in the order.
      if (h.by_graph_[next.graph_at] != kOutside) continue;
      h.by_graph_[next.graph_at] = here;
      h.at_graph_.push_back(next.graph_at);
      positions.clear();
      graph->Parents(next.graph_at, positions);
      slots.insert(slots.end(), positions.begin(), positions.end());
      first = false;
      // No shallow boundary to stop at: a shallow repository's graph is never
      // opened (GitRepository::Graph), as git ignores it.
      for (size_t k = positions.size(); k-- > 0;) {
        // Skipping reached parents here just keeps the stack small. The check after the pop is
        // still needed, as a parent can be reached while it waits.
        if (h.by_graph_[positions[k]] == kOutside) pending.push_back({{}, positions[k]});
      }
    } else {
      c.id = next.id;
      if (h.index_.contains(c.id)) continue;
      if (auto read = reader.ReadObject(c.id, c.tree, c.parents); !read) {
        // Until one commit has been taken, a failed read concerns the start commit, which callers
        // phrase differently from a failure further down.
        return std::unexpected(WalkFailure{first ? WalkStage::Start : WalkStage::Walk, read.error()});
      }
      first = false;
      h.index_.emplace(c.id, here);
      for (const repo::ObjectId& p : c.parents) {
        // The slot's index is taken before the placeholder is pushed, so it names the very slot
        // that is resolved after the walk.
        id_slots.emplace_back(static_cast<uint32_t>(slots.size()), p);
        slots.push_back(kOutside);
      }
      if (!repo.IsShallowBoundary(c.id)) {
        // With parents [A, B], B is pushed first and A last, so A and its line are walked before
        // B. At a shallow boundary the parents keep their slots but are not followed.
        for (size_t k = c.parents.size(); k-- > 0;) pending.push_back({c.parents[k], kOutside});
      }
      if (graph == nullptr) {
        h.commits_.push_back(c);
      } else {
        h.at_graph_.push_back(kOutside);
        // Positions only grow, so outside_ stays sorted by walk position, which the binary search
        // in outside() relies on.
        h.outside_.emplace_back(here, c);
      }
    }
    // Closes this commit's range of slots: a first commit with two parents makes parent_begin_ {0,
    // 2}, a root after it {0, 2, 2}.
    h.parent_begin_.push_back(static_cast<uint32_t>(slots.size()));
    walking.Add();
  }
  // Parents by walk position, now that every position is known.
  h.parent_at_.resize(slots.size());
  for (size_t k = 0; k < slots.size(); ++k) h.parent_at_[k] = slots[k] == kOutside ? kOutside : h.by_graph_[slots[k]];
  for (const auto& [k, id] : id_slots) {
    // Find covers both the graph and index_, so a parent named by id is resolved whichever way it
    // was walked. One that was not reached keeps the kOutside set above.
    if (auto found = h.Find(id)) h.parent_at_[k] = static_cast<uint32_t>(*found);
  }
  walking.Finish();
  return h;
}

const std::vector<WalkedCommit>& History::commits() const {
  // Concurrent first callers wait here until one of them has filled the list. Without graph
  // positions the walk has already filled it.
  if (!at_graph_.empty()) std::call_once(lazy_->once, [this] { materialize(); });
  return commits_;
}

void History::materialize() const {
  commits_.resize(at_graph_.size());
  for (size_t i = 0; i < at_graph_.size(); ++i) {
    if (at_graph_[i] != kOutside) commits_[i] = fromGraph(at_graph_[i]);
  }
  // Copied, not moved: At() may read them from another thread meanwhile.
  for (const auto& [i, c] : outside_) commits_[i] = c;
}

const WalkedCommit& History::outside(size_t i) const {
  // The result is not checked against the end, so `i` must be a position whose at_graph_ entry is
  // kOutside; WalkLinks stores an outside_ entry for each of those.
  auto it = std::lower_bound(outside_.begin(), outside_.end(), i,
                             [](const std::pair<uint32_t, WalkedCommit>& e, size_t at) { return e.first < at; });
  return it->second;
}

WalkedCommit History::At(size_t i) const {
  // With graph positions present, commits_ is left alone here, as another thread may be filling it
  // in materialize().
  if (at_graph_.empty()) return commits_[i];
  const uint32_t at = at_graph_[i];
  return at == kOutside ? outside(i) : fromGraph(at);
}

WalkedCommit History::fromGraph(uint32_t at) const {
  WalkedCommit c{graph_->Id(at), graph_->Tree(at), {}};
  std::vector<uint32_t> positions;
  graph_->Parents(at, positions);
  c.parents.reserve(positions.size());
  for (uint32_t p : positions) c.parents.push_back(graph_->Id(p));
  return c;
}

bool History::AgreesWithObjects(const repo::GitRepository& repo, std::span<const size_t> positions,
                                const CollectSettings& settings) const {
  if (at_graph_.empty()) return true;
  std::vector<bool> wanted(size(), false);
  std::vector<size_t> check;
  auto want = [&](size_t i) {
    // Drops repeats, since a commit is often also the first parent of another, and commits read
    // from their objects, for which the graph told nothing.
    if (i >= size() || wanted[i] || at_graph_[i] == kOutside) return;
    wanted[i] = true;
    check.push_back(i);
  };
  for (size_t i : positions) {
    want(i);
    if (const std::span<const uint32_t> up = ParentPositions(i); !up.empty() && up[0] != kOutside) want(up[0]);
  }
  std::atomic<bool> agrees{true};
  ParallelFor(check.size(), settings.threads, [&](size_t k) {
    // The flag merely saves work once a mismatch is found, so relaxed order is enough; the result
    // is read after ParallelFor has finished its threads.
    if (!agrees.load(std::memory_order_relaxed)) return;
    const WalkedCommit told = fromGraph(at_graph_[check[k]]);
    auto raw = repo.objects().Read(told.id, repo::ObjectType::Commit);
    if (!raw) return;
    repo::ObjectId tree;
    std::vector<repo::ObjectId> parents;
    // An object that does not parse is passed over like an unreadable one: only a definite
    // difference in tree or parents, their order included, counts as disagreement.
    if (!repo::ParseCommitLinks(raw->data(), tree, parents)) return;
    if (tree != told.tree || parents != told.parents) agrees = false;
  });
  return agrees;
}

repo::ObjectId History::Id(size_t i) const {
  if (at_graph_.empty()) return commits_[i].id;
  const uint32_t at = at_graph_[i];
  return at == kOutside ? outside(i).id : graph_->Id(at);
}

// Rebuilds both arrays from scratch and needs index_ to be complete, because a parent that Find
// does not know is recorded as kOutside.
void History::indexParents() {
  parent_begin_.assign(1, 0);
  parent_begin_.reserve(commits_.size() + 1);
  parent_at_.clear();
  for (const WalkedCommit& c : commits_) {
    for (const repo::ObjectId& p : c.parents) {
      auto found = Find(p);
      parent_at_.push_back(found ? static_cast<uint32_t>(*found) : kOutside);
    }
    parent_begin_.push_back(static_cast<uint32_t>(parent_at_.size()));
  }
}

Status History::ReadAuthorSpan(const repo::GitRepository& repo) {
  // Starts over, so a repeated call does not mix with earlier values. After a failure the span
  // covers just the commits read before it.
  earliest_ = latest_ = Instant();
  for (const WalkedCommit& c : commits()) {
    auto raw = repo.objects().Read(c.id, repo::ObjectType::Commit);
    if (!raw) return std::unexpected(raw.error());
    const Instant when = repo::ParseAuthorInstant(raw->data());
    if (earliest_.IsZero() || when < earliest_) earliest_ = when;
    if (when > latest_) latest_ = when;
  }
  return {};
}

std::optional<size_t> History::Find(const repo::ObjectId& id) const {
  if (graph_) {
    if (auto at = graph_->Find(id)) {
      // A commit the graph holds is settled by by_graph_ alone: WalkLinks puts a commit in index_
      // only after the graph lookup has missed.
      if (by_graph_[*at] == kOutside) return std::nullopt;
      return by_graph_[*at];
    }
  }
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

History::Ancestry History::AncestryOf(const repo::GitRepository& repo, const repo::ObjectId& stop) const {
  // Every ancestor of a commit of this history is in it, but for the parents of a
  // shallow boundary: ancestry is read from the walk, and only commits outside it
  // from the repository.
  Ancestry a;
  a.in_history.assign(size(), false);
  std::unordered_set<repo::ObjectId, repo::ObjectIdHash> outside;
  repo::CommitLinkReader reader(repo);
  repo::ObjectId tree;
  std::vector<repo::ObjectId> parents;
  std::vector<uint32_t> inside;
  std::vector<repo::ObjectId> pending{stop};
  // Flags a position when it is queued, not when it is taken, so each one is queued and counted
  // once even where merges share ancestors.
  auto mark = [&](uint32_t at) {
    if (a.in_history[at]) return;
    a.in_history[at] = true;
    ++a.in_history_count;
    inside.push_back(at);
  };
  while (!pending.empty() || !inside.empty()) {
    if (!inside.empty()) {
      const uint32_t at = inside.back();
      inside.pop_back();
      const std::span<const uint32_t> up = ParentPositions(at);
      for (size_t k = 0; k < up.size(); ++k) {
        if (up[k] != kOutside) {
          mark(up[k]);
        } else {
          // The position is unknown, so the parent goes on by id. Reading the commit with At() is
          // put off to this case, which keeps plain ancestry counting free of id lookups.
          pending.push_back(At(at).parents[k]);
        }
      }
      continue;
    }
    repo::ObjectId id = pending.back();
    pending.pop_back();
    // The path from an outside commit can lead back into the history. If `stop` is two commits
    // ahead of position 5, outside_count becomes 2 and the rest is followed by position.
    if (auto at = Find(id)) {
      mark(static_cast<uint32_t>(*at));
      continue;
    }
    // Recorded before the read, so a commit that cannot be loaded is tried once.
    if (!outside.insert(id).second) continue;
    if (!reader.Read(id, tree, parents)) continue;  // the ancestors found up to here count
    ++a.outside_count;
    if (repo.IsShallowBoundary(id)) continue;
    for (const repo::ObjectId& p : parents) pending.push_back(p);
  }
  return a;
}

size_t History::AncestryCount(const repo::GitRepository& repo, const repo::ObjectId& id) const {
  Ancestry a = AncestryOf(repo, id);
  // The two counts never overlap: Find sends each id to one side or the other.
  return a.in_history_count + a.outside_count;
}

std::vector<size_t> History::After(const repo::GitRepository& repo, const repo::ObjectId& stop) const {
  // For a linear walk of four commits with `stop` at position 2, positions 2 and 3 are excluded
  // and {0, 1} is returned.
  std::vector<bool> excluded = AncestryOf(repo, stop).in_history;
  std::vector<size_t> kept;
  for (size_t i = 0; i < size(); ++i) {
    if (!excluded[i]) kept.push_back(i);
  }
  return kept;
}

std::vector<size_t> History::After(const repo::GitRepository& repo, std::string_view last_synced) const {
  if (auto stop = FullCommitHash(last_synced, repo.hash_size())) return After(repo, *stop);
  std::vector<size_t> all(size());
  std::iota(all.begin(), all.end(), size_t{0});
  return all;
}

std::optional<repo::ObjectId> FullCommitHash(std::string_view hash, size_t hash_size) {
  if (hash.size() != 2 * hash_size) return std::nullopt;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return repo::ObjectId::FromHex(hash, hash_size);
}

void ForEachCommit(size_t n, std::string_view phase, const CollectSettings& settings,
                   const std::function<void(size_t)>& fn) {
  ProgressMeter meter(settings.progress, phase, n);
  // With more than one thread, `fn` runs concurrently and in no fixed order, so it must guard what
  // its calls share. If it throws, the exception passes through and Finish() is not reached.
  ParallelFor(n, settings.threads, [&](size_t i) {
    fn(i);
    meter.Add();
  });
  meter.Finish();
}

}  // namespace quorvix::collect
