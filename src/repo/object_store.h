#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/object_id.h"
#include "support/error.h"

namespace quorvix::repo {

enum class ObjectType { Bad = 0, Commit = 1, Tree = 2, Blob = 3, Tag = 4 };

class PackReader;

// The content of one object, kept alive by a shared handle on its buffer; or, from a
// read bounded by a size, only the type and size of an object larger than that.
class RawObject {
 public:
  RawObject() = default;
  RawObject(std::shared_ptr<const void> owner, ObjectType type, std::string_view data)
      : owner_(std::move(owner)), type_(type), data_(data), size_(data.size()) {}
  static RawObject HeaderOnly(ObjectType type, uint64_t size) {
    RawObject o;
    o.type_ = type;
    o.size_ = size;
    o.loaded_ = false;
    return o;
  }
  ObjectType type() const { return type_; }
  std::string_view data() const { return data_; }  // empty when not loaded()
  uint64_t size() const { return size_; }
  // False when only the header was read: the object was larger than the read allowed.
  bool loaded() const { return loaded_; }

 private:
  std::shared_ptr<const void> owner_;
  ObjectType type_ = ObjectType::Bad;
  std::string_view data_;
  uint64_t size_ = 0;
  bool loaded_ = true;
};

// Read-only access to a repository's objects, read by our own code: packs through
// the pack reader (index versions 1 and 2), loose objects (zlib), and the object
// directories that objects/info/alternates names. Nothing is ever written.
//
// Errors carry their kind: an object that is not there is ErrorCode::NotFound
// ("object not found"); one that is there but cannot be read (a damaged entry, a
// delta chain that loops or never ends, a delta whose base is missing) is
// ErrorCode::Corrupt, its message naming the object; a file the operating system
// refuses to read is ErrorCode::IO.
class ObjectStore {
 public:
  static constexpr uint64_t kAnySize = ~uint64_t{0};

  // `objects_dir` is the administrative directory's "objects"; the alternates
  // it names (objects/info/alternates, nested up to five deep) are read too.
  // Its object names have `hash_size` bytes (kSha1Size, kSha256Size).
  static Result<std::shared_ptr<ObjectStore>> Open(const std::string& objects_dir, size_t hash_size = kSha1Size);
  // A store that holds nothing: every read is "object not found". For an
  // administrative directory without an objects directory (a linked work tree's).
  static Result<std::shared_ptr<ObjectStore>> Empty(size_t hash_size = kSha1Size);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // A packed copy is read first, then a loose one; a damaged copy is passed over
  // for another one, and its error is returned when there is none.
  Result<RawObject> Read(const ObjectId& id) const;
  // Reads and checks the type; a wrong type is "object not found" too, as for a
  // name that does not denote an object of the wanted kind.
  Result<RawObject> Read(const ObjectId& id, ObjectType want) const;
  // The same, but an object larger than `max_size` bytes is not inflated: the
  // result holds its type and size only. The size comes from the object's header
  // (a loose object's first bytes, a pack entry's header, the size a delta
  // declares for its result), so it is decided before any large allocation.
  Result<RawObject> Read(const ObjectId& id, ObjectType want, uint64_t max_size) const;
  // Size and type, without inflating the object or applying its deltas.
  Result<std::pair<size_t, ObjectType>> ReadHeader(const ObjectId& id) const;

  // The objects directories read: the repository's, then its alternates.
  const std::vector<std::string>& directories() const { return object_dirs_; }
  // The length of its object names.
  size_t hash_size() const { return hash_size_; }

 private:
  ObjectStore(std::vector<std::string> object_dirs, std::unique_ptr<PackReader> packs, size_t hash_size);
  Result<RawObject> ReadAny(const ObjectId& id, uint64_t max_size) const;
  Result<RawObject> ReadLoose(const ObjectId& id, uint64_t max_size) const;

  const std::vector<std::string> object_dirs_;  // the repository's, then alternates; none: holds nothing
  std::unique_ptr<PackReader> packs_;
  size_t hash_size_;
};

}  // namespace quorvix::repo
