#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo/object_store.h"

namespace quorvix::repo {

struct Pack;
class ResolvedCache;

// Reads objects straight from the pack files of a repository: the index's look-up
// (versions 1 and 2), whole-buffer inflating (libdeflate, about twice zlib's
// speed), deltas by offset and by name, and one cache of resolved objects shared
// by every thread, least recently used first out, within a byte budget.
//
// A delta's base by name may be in any pack, or outside them (a loose object, an
// alternate's): `outside` finds those. A chain of deltas that returns to an entry
// already in it, or runs past 10,000 steps, is a corrupt object, as is an entry
// that cannot be read; a pack that does not agree with its index (cut short,
// replaced) is not read, and the objects its index names are corrupt.
class PackReader {
 public:
  // A base outside the packs, read whole or, past `max_size`, its header only.
  using OutsideBase = std::function<Result<RawObject>(const ObjectId& id, uint64_t max_size)>;

  // The packs of each objects directory (objects/pack/*.pack with their .idx),
  // of a repository whose object names have `hash_size` bytes.
  static std::unique_ptr<PackReader> Open(const std::vector<std::string>& object_dirs, size_t cache_bytes,
                                          OutsideBase outside = {}, size_t hash_size = kSha1Size);
  ~PackReader();
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;

  // "object not found" (ErrorCode::NotFound) when no pack holds the object; an
  // object larger than `max_size` is returned with its type and size only.
  Result<RawObject> Read(const ObjectId& id, uint64_t max_size = ObjectStore::kAnySize) const;
  // The packs that agree with their indexes.
  size_t pack_count() const;
  // Why packs whose index cannot be read were left out ("index <path>: <why>",
  // "cannot map <path>: <why>"), joined by "; ", for an object that is not found;
  // empty when none was.
  const std::string& unreadable() const { return unreadable_; }

 private:
  PackReader(std::vector<std::unique_ptr<Pack>> packs, size_t cache_bytes, OutsideBase outside, std::string unreadable);
  struct Location {
    const Pack* pack;
    uint64_t offset;
    bool operator==(const Location&) const = default;
  };
  std::optional<Location> Find(const ObjectId& id) const;
  Result<RawObject> Resolve(const ObjectId& id, Location at, uint64_t max_size) const;

  std::vector<std::unique_ptr<Pack>> packs_;  // those that agree with their indexes, then those that do not
  std::unique_ptr<ResolvedCache> cache_;
  OutsideBase outside_;
  std::string unreadable_;
};

}  // namespace quorvix::repo
