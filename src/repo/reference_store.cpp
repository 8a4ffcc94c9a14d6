/*
 * Follows a reference name to a hash by calling the backend's Lookup repeatedly.
 */
#include "repo/reference_store.h"

#include <utility>

namespace quorvix::repo {

Result<Reference> ReferenceStore::Resolve(std::string_view name) const {
  constexpr int kMaxSymbolic = 1025;
  std::string current(name);
  for (int symbolic = 0;;) {
    auto ref = Lookup(current);
    if (!ref || ref->kind == ReferenceKind::Hash) return ref;
    // The 1025th symbolic reference still passes and the 1026th fails, which also ends cycles.
    if (++symbolic > kMaxSymbolic) return Fail("max. recursion level reached", ErrorCode::Corrupt);
    current = std::move(ref->target);
  }
}

}  // namespace quorvix::repo
