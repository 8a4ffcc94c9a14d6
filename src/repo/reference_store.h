#pragma once

// What a repository's references are read through. The files backend
// (FilesReferenceStore, repo/refs.h: loose files and packed-refs) is the one
// implementation; another layout would be a second, chosen where
// GitRepository::Open reads the repository's format.

#include <string>
#include <string_view>
#include <vector>

#include "repo/object_id.h"
#include "support/error.h"

namespace quorvix::repo {

enum class ReferenceKind { Hash, Symbolic };

struct Reference {
  std::string name;  // full name: "HEAD", "refs/heads/main"
  ReferenceKind kind = ReferenceKind::Hash;
  ObjectId hash;       // for ReferenceKind::Hash: the stored hash (a tag object's for annotated tags)
  std::string target;  // for ReferenceKind::Symbolic: the stored name, unresolved and unchecked

  bool operator==(const Reference&) const = default;
};

class ReferenceStore {
 public:
  virtual ~ReferenceStore() = default;

  // Every reference: HEAD as stored first when there is one, then the others in
  // the backend's order. Fails with ErrorCode::Corrupt on a reference it cannot read.
  virtual Result<std::vector<Reference>> List() const = 0;
  // `name` as stored, without following it. An absent name, or one that is not a
  // valid reference name, is ErrorCode::NotFound ("reference not found"); one it
  // cannot read, ErrorCode::Corrupt.
  virtual Result<Reference> Lookup(std::string_view name) const = 0;
  // Follows symbolic references from `name` to a hash reference: Lookup's
  // failures on the way; ErrorCode::Corrupt ("max. recursion level reached") for
  // a cycle or more than 1025 symbolic references.
  Result<Reference> Resolve(std::string_view name) const;
};

}  // namespace quorvix::repo
