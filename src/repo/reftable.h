#pragma once

// The reftable backend of ReferenceStore (extensions.refStorage = reftable): a
// stack of tables listed, oldest first, in reftable/tables.list, a later table's
// record of a name overriding an earlier one's, a deletion included. Only the
// reference blocks are read; the indexes, the object blocks and the logs serve
// look-ups by position or by object and reflogs, which a whole read does not need.
// Tables are outside input: every size, offset, count and length is checked
// before it is used, and a table that breaks the format is ErrorCode::Corrupt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/object_id.h"
#include "repo/reference_store.h"
#include "repo/refs.h"
#include "support/error.h"

namespace quorvix::repo {

// One reference record of a table, as stored.
struct ReftableRecord {
  enum class Type : uint8_t { Deletion = 0, Hash = 1, Peeled = 2, Symbolic = 3 };
  std::string name;
  Type type = Type::Deletion;
  uint64_t update_index = 0;
  ObjectId hash;       // Hash, Peeled
  ObjectId peeled;     // Peeled: the object the annotated tag `hash` finally names
  std::string target;  // Symbolic

  bool operator==(const ReftableRecord&) const = default;
};

struct ReftableTable {
  uint64_t min_update_index = 0;
  uint64_t max_update_index = 0;
  std::vector<ReftableRecord> records;  // in the table's (ascending) name order
};

// Parses a whole table file for a repository whose object names have `hash_size`
// bytes. Checks the header and the footer (magic, version, the footer's copy of
// the header, its CRC-32, the hash the table is for), the section positions, and
// for each reference block its length, restart table and records (prefix
// lengths, names in strictly ascending order across the whole table, update
// indexes within the header's range, value types, lengths). Fails with
// ErrorCode::Corrupt and what is wrong.
Result<ReftableTable> ParseReftable(std::string_view data, size_t hash_size);

// The table file names of `reftable_dir`/tables.list, oldest first. A name that
// would reach outside the directory (a separator, "." or "..", a control
// character) is ErrorCode::Corrupt. A missing list is an empty stack.
Result<std::vector<std::string>> ReadTablesList(const std::string& reftable_dir);

// The references of `dirs` in reftable stacks: `common_dir`/reftable, and for a
// linked work tree `git_dir`/reftable for HEAD and the per-work-tree names
// (IsPerWorktreeReference), as for the files backend. Each call reads the
// stacks afresh; a table that vanishes while it is read (compacted by git
// meanwhile) makes the list be read again, a few times.
class ReftableReferenceStore final : public ReferenceStore {
 public:
  ReftableReferenceStore(RefDirs dirs, size_t hash_size) : dirs_(std::move(dirs)), hash_size_(hash_size) {}
  // HEAD first, then every other name in ascending byte order. Names that are not
  // valid reference names are passed over, as git passes over broken references.
  Result<std::vector<Reference>> List() const override;
  Result<Reference> Lookup(std::string_view name) const override;

 private:
  RefDirs dirs_;
  size_t hash_size_;
};

}  // namespace quorvix::repo
