#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo/object_store.h"

namespace quorvix::repo {

struct Pack;
class ResolvedCache;

// Reads objects straight from the pack files of a repository: the version 2 index's
// look-up, whole-buffer inflating (libdeflate, about twice zlib's speed), deltas by
// offset and by name, and one cache of resolved objects shared by every thread,
// least recently used first out, within a byte budget. It reads packs without the
// per-database lock that libgit2 holds for a whole read.
//
// It finds and reads only what it understands: an object it cannot find, or a pack
// entry it cannot read (damaged, of an unknown kind, too large), is left to the
// caller, whose reader then finds it or says what is wrong.
class PackReader {
 public:
  // The packs of each objects directory (objects/pack/*.pack with a version 2 .idx);
  // other packs, and packs whose files do not agree, are passed over.
  static std::unique_ptr<PackReader> Open(const std::vector<std::string>& object_dirs, size_t cache_bytes);
  ~PackReader();
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;

  // nullopt when no pack here holds the object or its entry could not be read.
  std::optional<RawObject> Read(const ObjectId& id) const;
  size_t pack_count() const { return packs_.size(); }

 private:
  PackReader(std::vector<std::unique_ptr<Pack>> packs, size_t cache_bytes);
  struct Location {
    const Pack* pack;
    uint64_t offset;
  };
  std::optional<Location> Find(const ObjectId& id) const;
  std::optional<RawObject> Resolve(Location at) const;

  std::vector<std::unique_ptr<Pack>> packs_;
  std::unique_ptr<ResolvedCache> cache_;
};

}  // namespace quorvix::repo
