/*
 * Lists the non-directory changes between two trees by walking both in step. DiffTrees runs
 * Compare on the two roots and then takes the gathered list; on an error the partial list is
 * dropped with the differ. Compare merges two name-sorted entry lists, recurses where both sides
 * hold a directory, and hands one-sided entries to emitAll, which descends to the leaves. Both get
 * their entries from loadSorted, which asks the thread's cache before the object store.
 */
#include "diffstat/tree_diff.h"

#include <algorithm>
#include <array>
#include <memory>

#include "support/paths.h"
#include "support/per_thread.h"

namespace quorvix::diffstat {

namespace {

bool SameEntry(const repo::TreeEntry& a, const repo::TreeEntry& b) {
  return a.id == b.id && repo::NormalizeMode(a.mode) == repo::NormalizeMode(b.mode);
}

using SortedEntries = std::shared_ptr<const repo::Tree>;

// Parsed, sorted trees of this thread's recent commits. Neighbouring commits of a
// walk share most of the trees that a difference reads (a commit's new trees are
// its child's old ones), and workers take neighbouring commits in blocks.
class TreeCache {
 public:
  SortedEntries Find(const repo::ObjectId& id) const {
    const Slot& s = slots_[Index(id)];
    // An unused slot has null entries, whatever its id compares equal to; the id check tells apart
    // trees that share a slot.
    return s.entries && s.id == id ? s.entries : nullptr;
  }
  // Replaces whatever the slot held: hashes 5 and 517 both fall in slot 5, so the later tree
  // evicts the earlier one.
  void Put(const repo::ObjectId& id, SortedEntries entries) { slots_[Index(id)] = Slot{id, std::move(entries)}; }

 private:
  static constexpr size_t kSlots = 512;
  struct Slot {
    repo::ObjectId id;
    SortedEntries entries;
  };
  static size_t Index(const repo::ObjectId& id) { return repo::ObjectIdHash{}(id) % kSlots; }
  std::array<Slot, kSlots> slots_;
};

class TreeDiffer {
 public:
  explicit TreeDiffer(const repo::ObjectStore& store) : store_(store) {}

  Status Compare(const std::string& dir, const repo::ObjectId& old_id, const repo::ObjectId& new_id, int depth) {
    if (old_id == new_id) return {};
    auto old_entries = loadSorted(old_id, depth);
    if (!old_entries) return std::unexpected(old_entries.error());
    auto new_entries = loadSorted(new_id, depth);
    if (!new_entries) return std::unexpected(new_entries.error());

    // The two shared pointers keep these lists alive: a recursion below may evict either tree from
    // its cache slot while `olds` and `news` are still being read.
    const auto& olds = (*old_entries)->entries;
    const auto& news = (*new_entries)->entries;
    size_t i = 0, j = 0;
    while (i < olds.size() || j < news.size()) {
      // Testing for a used-up new list first keeps news[j] in range. With old {a, c} and new {b,
      // c}, a is deleted, b is inserted, then the two c entries pair up.
      if (j == news.size() || (i < olds.size() && olds[i].name < news[j].name)) {
        if (auto st = emitAll(dir, olds[i++], /*deleted=*/true, depth); !st) return st;
        continue;
      }
      if (i == olds.size() || news[j].name < olds[i].name) {
        if (auto st = emitAll(dir, news[j++], /*deleted=*/false, depth); !st) return st;
        continue;
      }
      const repo::TreeEntry& a = olds[i++];
      const repo::TreeEntry& b = news[j++];
      if (SameEntry(a, b)) continue;
      bool a_dir = repo::IsDirectoryMode(a.mode), b_dir = repo::IsDirectoryMode(b.mode);
      if (a_dir && b_dir) {
        if (auto st = Compare(JoinTreePath(dir, a.name), a.id, b.id, depth + 1); !st) return st;
      } else if (!a_dir && !b_dir) {
        std::string path = JoinTreePath(dir, a.name);
        // Also reached when only the modes differ, so both sides can carry the same id.
        changes_.push_back(Change{ChangeEntry{path, a.mode, a.id}, ChangeEntry{path, b.mode, b.id}});
      } else {
        if (auto st = emitAll(dir, a, true, depth); !st) return st;
        if (auto st = emitAll(dir, b, false, depth); !st) return st;
      }
    }
    return {};
  }

  std::vector<Change> Take() { return std::move(changes_); }

 private:
  // Entries of one tree in plain byte order of their names: Git stores a
  // directory as if its name ended in '/', which is not the order we report in.
  Result<SortedEntries> loadSorted(const repo::ObjectId& id, int depth) {
    // Checked before the cache lookup, so that a tree already cached is still refused when met at
    // depth 1025.
    if (depth > kMaxTreeDepth) return std::unexpected(TreeTooDeep());
    if (SortedEntries cached = PerThread<TreeCache>().Find(id)) return cached;
    auto tree = repo::LoadTree(store_, id);
    if (!tree) return std::unexpected(UnreadableObject(id, tree.error()));
    auto& entries = tree->entries;
    auto by_name = [](const repo::TreeEntry& x, const repo::TreeEntry& y) { return x.name < y.name; };
    // Git puts "a.txt" before a directory "a", since '.' is below '/'; by plain names "a" comes
    // first. Trees without such a pair skip the sort, and equal names keep their stored order.
    if (!std::is_sorted(entries.begin(), entries.end(), by_name)) {
      std::stable_sort(entries.begin(), entries.end(), by_name);
    }
    auto shared = std::make_shared<const repo::Tree>(std::move(*tree));
    PerThread<TreeCache>().Put(id, shared);
    return shared;
  }

  // One insertion or deletion per non-directory entry at or below `e`.
  Status emitAll(const std::string& dir, const repo::TreeEntry& e, bool deleted, int depth) {
    std::string path = JoinTreePath(dir, e.name);
    if (!repo::IsDirectoryMode(e.mode)) {
      ChangeEntry side{std::move(path), e.mode, e.id};
      changes_.push_back(deleted ? Change{std::move(side), std::nullopt} : Change{std::nullopt, std::move(side)});
      return {};
    }
    // `depth` is that of the tree holding `e`, so its children load one level deeper. A directory
    // without entries adds no change.
    auto children = loadSorted(e.id, depth + 1);
    if (!children) return std::unexpected(children.error());
    for (const repo::TreeEntry& child : (*children)->entries) {
      if (auto st = emitAll(path, child, deleted, depth + 1); !st) return st;
    }
    return {};
  }

  const repo::ObjectStore& store_;
  std::vector<Change> changes_;
};

}  // namespace

Error TreeTooDeep() {
  return Error("trees nested more than " + std::to_string(kMaxTreeDepth) + " levels deep", ErrorCode::Unsupported);
}

Error UnreadableObject(const repo::ObjectId& id, const Error& cause) {
  return Error::Wrap("cannot read object " + id.Hex(), cause);
}

Result<std::vector<Change>> DiffTrees(const repo::ObjectStore& store, const repo::ObjectId& old_tree,
                                      const repo::ObjectId& new_tree) {
  TreeDiffer differ(store);
  if (auto st = differ.Compare("", old_tree, new_tree, 0); !st) return std::unexpected(st.error());
  return differ.Take();
}

}  // namespace quorvix::diffstat
