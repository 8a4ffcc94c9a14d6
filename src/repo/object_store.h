#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

struct git_odb;
struct git_odb_object;

namespace quorvix::repo {

// A 20-byte object name.
struct ObjectId {
  std::array<uint8_t, 20> bytes{};

  static std::optional<ObjectId> FromHex(std::string_view hex);  // exactly 40 hex digits
  static ObjectId FromRaw(const uint8_t* raw);
  std::string Hex() const;  // 40 lower-case hex digits
  bool IsZero() const;
  auto operator<=>(const ObjectId&) const = default;
};

struct ObjectIdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    size_t h;
    static_assert(sizeof h <= sizeof id.bytes);
    __builtin_memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

enum class ObjectType { Bad = 0, Commit = 1, Tree = 2, Blob = 3, Tag = 4 };

class PackReader;

// The content of one object, kept alive by a shared handle on its buffer (libgit2's
// or the pack reader's).
class RawObject {
 public:
  RawObject() = default;
  RawObject(std::shared_ptr<const void> owner, ObjectType type, std::string_view data)
      : owner_(std::move(owner)), type_(type), data_(data) {}
  ObjectType type() const { return type_; }
  std::string_view data() const { return data_; }

 private:
  std::shared_ptr<const void> owner_;
  ObjectType type_ = ObjectType::Bad;
  std::string_view data_;
};

// Read-only access to a repository's objects: packed ones through our own pack reader,
// and whatever it leaves (loose objects, packs it does not read, damaged entries)
// through libgit2's object database, which also words the errors. Alternates are
// read too. Nothing is ever written.
class ObjectStore {
 public:
  // `objects_dir` is the administrative directory's "objects"; the alternates
  // it names (objects/info/alternates, nested up to five deep) are read too.
  // Fails when an object file, pack index or pack there is neither a regular
  // file nor a directory (a FIFO would block a read for good).
  static Result<std::shared_ptr<ObjectStore>> Open(const std::string& objects_dir);
  // A store that holds nothing: every read is "object not found". For an
  // administrative directory without an objects directory (a linked work tree's).
  static Result<std::shared_ptr<ObjectStore>> Empty();
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Fails with "object not found" when the object is absent; other read failures
  // (a corrupt object, a truncated pack) carry libgit2's message.
  Result<RawObject> Read(const ObjectId& id) const;
  // Reads and checks the type; a wrong type is "object not found" too, as for a
  // name that does not denote an object of the wanted kind.
  Result<RawObject> Read(const ObjectId& id, ObjectType want) const;
  // Size and type without inflating the whole object where the store allows it.
  Result<std::pair<size_t, ObjectType>> ReadHeader(const ObjectId& id) const;

  // The objects directories read: the repository's, then its alternates.
  const std::vector<std::string>& directories() const { return object_dirs_; }

 private:
  class Lease;
  ObjectStore(std::vector<std::string> object_dirs, git_odb* first, std::unique_ptr<PackReader> packs);
  Result<git_odb*> Acquire() const;
  void Release(git_odb* odb) const;

  // libgit2 reads one object at a time per object database, inflating and applying
  // deltas under its lock; threads reading at the same time each get a database of
  // their own. They share the packs' maps and the object cache's memory limit.
  const std::vector<std::string> object_dirs_;  // the repository's, then alternates; none: holds nothing
  const std::unique_ptr<PackReader> packs_;
  mutable std::mutex mutex_;
  mutable std::vector<git_odb*> idle_;
  mutable std::vector<git_odb*> all_;
};

}  // namespace quorvix::repo
