#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repo/object_store.h"
#include "repo/tree.h"
#include "support/error.h"

namespace quorvix::diffstat {

// One side of a change: a non-directory entry with its full path ('/' between names).
struct ChangeEntry {
  std::string path;
  uint32_t mode = 0;
  repo::ObjectId id;
  bool operator==(const ChangeEntry&) const = default;
};

// An insertion has no `from`, a deletion no `to`, a modification both.
struct Change {
  std::optional<ChangeEntry> from;
  std::optional<ChangeEntry> to;

  bool IsInsertion() const { return !from && to; }
  bool IsDeletion() const { return from && !to; }
  // The name used for ordering: the old path when there is one, else the new path.
  const std::string& Name() const { return from ? from->path : to->path; }
  bool operator==(const Change&) const = default;
};

// Directories nested deeper than this below the root are refused rather than
// walked (ErrorCode::Unsupported): no real tree comes near it, and the walk recurses.
inline constexpr int kMaxTreeDepth = 1024;
Error TreeTooDeep();

// The error of an object that the change statistics could not read: "cannot read
// object <id>: " and the reader's message, with the reader's code.
Error UnreadableObject(const repo::ObjectId& id, const Error& cause);

// The non-directory changes from tree `old_tree` to tree `new_tree`, depth first,
// the entries of each directory in ascending byte order of their names (so "a/"
// and everything below it come before "a.txt"). Entries are equal when ids and
// modes are equal, 0100664 counting as 0100644; sub-trees with equal ids are not
// read. Everything under an added or removed directory is listed entry by entry;
// a directory replaced by a non-directory (or the reverse) gives the deletions of
// the old side followed by the insertions of the new side. Submodules are leaves.
Result<std::vector<Change>> DiffTrees(const repo::ObjectStore& store, const repo::ObjectId& old_tree,
                                      const repo::ObjectId& new_tree);

}  // namespace quorvix::diffstat
