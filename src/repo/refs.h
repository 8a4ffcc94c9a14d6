#pragma once

// The files backend of ReferenceStore: references of an administrative directory
// as loose files under refs/, HEAD and the packed-refs file. Read only; no
// reflogs, no namespaces. A linked work tree's references are split between its
// own directory and the common one.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/object_id.h"
#include "repo/reference_store.h"
#include "support/error.h"

namespace quorvix::repo {

// Where references are stored. For a linked work tree, `git_dir` is its own
// administrative directory, holding HEAD and the per-work-tree references
// (refs/bisect/, refs/worktree/, refs/rewritten/); `common_dir` holds every other
// loose reference and packed-refs. Elsewhere both are the same directory.
struct RefDirs {
  RefDirs(std::string dir) : git_dir(dir), common_dir(std::move(dir)) {}  // NOLINT: one directory for both
  RefDirs(std::string git, std::string common) : git_dir(std::move(git)), common_dir(std::move(common)) {}
  std::string git_dir;
  std::string common_dir;
  // The length of the repository's object names (kSha1Size, kSha256Size); 0
  // takes either, as when HEAD is read before the format is known.
  size_t hash_size = 0;

  // The directory that stores the reference (or reference directory) `name`.
  const std::string& DirFor(std::string_view name) const;
};

// True for the names git keeps per work tree: HEAD and the other all-capital
// pseudo-references, and those under refs/bisect/, refs/worktree/ and refs/rewritten/.
bool IsPerWorktreeReference(std::string_view name);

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
// must be a hash of `hash_size` bytes in hex (0: 40 or 64 digits), one space and a
// name without spaces, or the whole read
// fails (ErrorCode::Corrupt, "malformed packed-ref"). A well-formed line whose name is not a valid
// reference name (say "../../etc/passwd") is ignored, as git ignores broken refs.
Result<std::vector<PackedRef>> ReadPackedRefs(const std::string& admin_dir, size_t hash_size);

// Every reference: HEAD as stored (if the HEAD file exists), then the files under
// refs/ depth first with each directory's entries in ascending byte order, then
// the packed-only entries in file order. Fails with ErrorCode::Corrupt ("ref file
// is empty", "malformed packed-ref"); a file that vanishes during the walk is skipped.
// A file under refs/ whose name is not a valid reference name (one ending in
// ".lock" left by an interrupted git command, or one holding control characters)
// is passed over, as git passes it over.
Result<std::vector<Reference>> ListReferences(const RefDirs& dirs);

// Looks `name` up as a file first, then in packed-refs, without following it.
// An invalid name (IsValidReferenceName) and an absent one are "reference not found".
Result<Reference> LookupReference(const RefDirs& dirs, std::string_view name);

// Follows symbolic references from `name` to a hash reference. "reference not
// found" for an absent or invalid name on the way; "max. recursion level reached"
// for a cycle or more than 1025 symbolic references.
Result<Reference> ResolveReference(const RefDirs& dirs, std::string_view name);

// The references of `dirs`, read through the functions above.
class FilesReferenceStore final : public ReferenceStore {
 public:
  explicit FilesReferenceStore(RefDirs dirs) : dirs_(std::move(dirs)) {}
  Result<std::vector<Reference>> List() const override { return ListReferences(dirs_); }
  Result<Reference> Lookup(std::string_view name) const override { return LookupReference(dirs_, name); }

 private:
  RefDirs dirs_;
};

}  // namespace quorvix::repo
