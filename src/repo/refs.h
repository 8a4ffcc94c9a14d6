#pragma once

// References of an administrative directory: loose files under refs/, HEAD and
// the packed-refs file. Read only; no reflogs, no namespaces, no commondir.

#include <string>
#include <string_view>
#include <vector>

#include "repo/object_store.h"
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

struct PackedRef {
  std::string name;
  ObjectId hash;
};

// A name that may be turned into a path below the administrative directory:
// "HEAD", or a name under "refs/" that passes git's reference-name rules (no ".."
// or "@{", no empty component, no component starting with "." or ending with
// ".lock", no control characters, none of space ~ ^ : ? * [ \, no trailing ".").
bool IsValidReferenceName(std::string_view name);

// The name without a leading "refs/heads/" or "refs/tags/"; other names unchanged.
std::string ShortName(std::string_view name);

// The entries of `admin_dir`/packed-refs in file order; a missing file has none.
// Empty lines and lines beginning with '#' or '^' are skipped; every other line
// must be 40 hex digits, one space and a name without spaces, or the whole read
// fails with "malformed packed-ref". A well-formed line whose name is not a valid
// reference name (say "../../etc/passwd") is ignored, as git ignores broken refs.
Result<std::vector<PackedRef>> ReadPackedRefs(const std::string& admin_dir);

// Every reference: HEAD as stored (if the HEAD file exists), then the files under
// refs/ depth first with each directory's entries in ascending byte order, then
// the packed-only entries in file order. Fails with "ref file is empty" or
// "malformed packed-ref"; a file that vanishes during the walk is skipped.
Result<std::vector<Reference>> ListReferences(const std::string& admin_dir);

// Looks `name` up as a file first, then in packed-refs, without following it.
// An invalid name (IsValidReferenceName) and an absent one are "reference not found".
Result<Reference> LookupReference(const std::string& admin_dir, std::string_view name);

// Follows symbolic references from `name` to a hash reference. "reference not
// found" for an absent or invalid name on the way; "max. recursion level reached"
// for a cycle or more than 1025 symbolic references.
Result<Reference> ResolveReference(const std::string& admin_dir, std::string_view name);

}  // namespace quorvix::repo
