#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/object_store.h"
#include "support/error.h"

namespace quorvix::repo {

// Entry modes as Git stores them (octal).
inline constexpr uint32_t kModeDirectory = 0040000;
inline constexpr uint32_t kModeRegular = 0100644;
inline constexpr uint32_t kModeGroupWritable = 0100664;  // old form of kModeRegular
inline constexpr uint32_t kModeExecutable = 0100755;
inline constexpr uint32_t kModeSymlink = 0120000;
inline constexpr uint32_t kModeSubmodule = 0160000;

// Kinds follow the type bits, so an odd mode such as 040755 is still a directory.
inline bool IsDirectoryMode(uint32_t mode) { return (mode & 0170000) == kModeDirectory; }
inline bool IsSubmoduleMode(uint32_t mode) { return (mode & 0170000) == kModeSubmodule; }
// The form in which modes compare: the old group-writable form is a regular file.
inline uint32_t NormalizeMode(uint32_t mode) { return mode == kModeGroupWritable ? kModeRegular : mode; }
// Entries whose content takes part in a line difference.
inline bool IsFileMode(uint32_t mode) {
  return mode == kModeRegular || mode == kModeGroupWritable || mode == kModeExecutable || mode == kModeSymlink;
}

// One entry of a tree. Its name points into the tree object's content, so that a
// whole history's trees parse without a string per entry.
struct TreeEntry {
  uint32_t mode = 0;
  std::string_view name;
  ObjectId id;
  bool operator==(const TreeEntry&) const = default;
};

// Parses a tree object's content into its entries, in stored order; their names
// point into `data`. Fails with ErrorCode::Corrupt ("malformed tree: ...") on a bad mode, an empty
// name, a name holding '/', or a truncated entry.
// Entry names have `hash_size` bytes, as the tree's own name has.
Result<std::vector<TreeEntry>> ParseTree(std::string_view data, size_t hash_size = kSha1Size);

// A tree object with its parsed entries, which it keeps valid.
struct Tree {
  RawObject object;
  std::vector<TreeEntry> entries;
};

// Reads the tree object `id` and parses it; an object that is not a tree is
// "object not found".
Result<Tree> LoadTree(const ObjectStore& store, const ObjectId& id);

}  // namespace quorvix::repo
