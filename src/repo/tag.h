#pragma once

#include <optional>
#include <string_view>

#include "repo/object_store.h"
#include "support/error.h"

namespace quorvix::repo {

// The object an annotated tag object names: its "object" header.
// Its name has `hash_size` bytes, as the tag's own has.
Result<ObjectId> ParseTagTarget(std::string_view data, size_t hash_size = kSha1Size);

// Tags of tags are followed at most this many times, as a tag chain is outside
// input and may loop through an object git would never write.
inline constexpr int kMaxTagDepth = 16;

// The commit that `id` finally names: `id` itself for a commit, the target of
// annotated tags (followed up to kMaxTagDepth) otherwise. None for a tree, a
// blob, a missing object, a malformed tag or a chain too deep; an object that is
// there but cannot be read (ErrorCode::Corrupt, IO) is an error.
Result<std::optional<ObjectId>> PeelToCommit(const ObjectStore& store, const ObjectId& id);

}  // namespace quorvix::repo
