/*
 * Computes the leaf changes from one tree to another, loading each tree it visits from the store.
 * Compare merges two name-sorted lists and calls itself for a pair of directories whose ids
 * differ; emitAll expands an entry that is on one side only or whose kind changed. Both append to
 * the same list in walk order, which DiffTrees takes once Compare has succeeded. A failed load at
 * any level stops the whole walk, and its error is returned in place of the list.
 */
#include "git/tree_diff.h"

#include <algorithm>

namespace quorvix::git {

namespace {

// Serves the comparison only: recorded changes keep the modes as stored.
uint32_t NormalizedMode(uint32_t mode) { return mode == kModeGroupWritable ? kModeRegular : mode; }

bool SameEntry(const TreeEntry& a, const TreeEntry& b) {
  return a.id == b.id && NormalizedMode(a.mode) == NormalizedMode(b.mode);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // The root's `dir` is empty, so its entry "a" stays "a" and not "/a"; below it, "src" and "a"
  // give "src/a".
  return dir.empty() ? name : dir + "/" + name;
}

class TreeDiffer {
 public:
  explicit TreeDiffer(const ObjectStore& store) : store_(store) {}

  Status Compare(const std::string& dir, const ObjectId& old_id, const ObjectId& new_id, int depth) {
    // Equal ids end the comparison before anything is loaded, so the depth limit is not tested for
    // them either.
    if (old_id == new_id) return {};
    auto old_entries = loadSorted(old_id, depth);
    if (!old_entries) return std::unexpected(old_entries.error());
    auto new_entries = loadSorted(new_id, depth);
    if (!new_entries) return std::unexpected(new_entries.error());

    const auto& olds = *old_entries;
    const auto& news = *new_entries;
    size_t i = 0, j = 0;
    while (i < olds.size() || j < news.size()) {
      if (j == news.size() || (i < olds.size() && olds[i].name < news[j].name)) {
        if (auto st = emitAll(dir, olds[i++], /*deleted=*/true, depth); !st) return st;
        continue;
      }
      // news[j] is in range here, because the branch above takes every case of a used-up new list.
      // Past this branch neither name is smaller, so they are equal and both indexes advance.
      if (i == olds.size() || news[j].name < olds[i].name) {
        if (auto st = emitAll(dir, news[j++], /*deleted=*/false, depth); !st) return st;
        continue;
      }
      const TreeEntry& a = olds[i++];
      const TreeEntry& b = news[j++];
      if (SameEntry(a, b)) continue;
      bool a_dir = IsDirectoryMode(a.mode), b_dir = IsDirectoryMode(b.mode);
      if (a_dir && b_dir) {
        if (auto st = Compare(JoinPath(dir, a.name), a.id, b.id, depth + 1); !st) return st;
      } else if (!a_dir && !b_dir) {
        std::string path = JoinPath(dir, a.name);
        changes_.push_back(Change{ChangeEntry{path, a.mode, a.id}, ChangeEntry{path, b.mode, b.id}});
      } else {
        // When a file "x" becomes a directory holding "y", this records the deletion of "x", then
        // the insertion of "x/y".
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
  Result<std::vector<TreeEntry>> loadSorted(const ObjectId& id, int depth) {
    if (depth > kMaxTreeDepth) return Fail("tree nesting too deep");
    auto entries = LoadTree(store_, id);
    if (!entries) return entries;
    std::stable_sort(entries->begin(), entries->end(),
                     [](const TreeEntry& x, const TreeEntry& y) { return x.name < y.name; });
    return entries;
  }

  // One insertion or deletion per non-directory entry at or below `e`.
  Status emitAll(const std::string& dir, const TreeEntry& e, bool deleted, int depth) {
    std::string path = JoinPath(dir, e.name);
    if (!IsDirectoryMode(e.mode)) {
      // Moving `path` is fine on this branch, which returns; the directory case below still needs
      // it as its children's prefix.
      ChangeEntry side{std::move(path), e.mode, e.id};
      changes_.push_back(deleted ? Change{std::move(side), std::nullopt} : Change{std::nullopt, std::move(side)});
      return {};
    }
    auto children = loadSorted(e.id, depth + 1);
    if (!children) return std::unexpected(children.error());
    for (const TreeEntry& child : *children) {
      if (auto st = emitAll(path, child, deleted, depth + 1); !st) return st;
    }
    return {};
  }

  const ObjectStore& store_;
  std::vector<Change> changes_;
};

}  // namespace

Result<std::vector<Change>> DiffTrees(const ObjectStore& store, const ObjectId& old_tree, const ObjectId& new_tree) {
  TreeDiffer differ(store);
  if (auto st = differ.Compare("", old_tree, new_tree, 0); !st) return std::unexpected(st.error());
  return differ.Take();
}

}  // namespace quorvix::git
