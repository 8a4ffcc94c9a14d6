#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "repo/object_store.h"
#include "repo/signature.h"
#include "support/error.h"

namespace quorvix::repo {

struct CommitObject {
  ObjectId tree;
  std::vector<ObjectId> parents;
  Signature author;
  Signature committer;
  std::string message;   // every byte after the first empty line
  std::string encoding;  // the first "encoding" header's value; empty without one
};

// Parses a commit object's content. Header lines beginning with a space continue
// the previous header (gpgsig, mergetag), so the message starts after the first
// completely empty line. Names, e-mails and the message are kept as stored,
// whatever `encoding` declares.
// The tree and parent ids have `hash_size` bytes (40 or 64 hex digits), as the
// commit's own name has.
Result<CommitObject> ParseCommit(std::string_view data, size_t hash_size = kSha1Size);

// Loads and parses one commit; "object not found" when it is absent or not a commit.
Result<CommitObject> LoadCommit(const ObjectStore& store, const ObjectId& id);

// What a walk needs of a commit: its tree and parents, read from the header lines
// as ParseCommit reads them (the same failures), without the message or the
// signatures' copies. `parents` is cleared first, so that a walk reuses its room.
Status ParseCommitLinks(std::string_view data, ObjectId& tree, std::vector<ObjectId>& parents,
                        size_t hash_size = kSha1Size);
// The author line's instant, as ParseCommit reads it; the zero instant without one.
Instant ParseAuthorInstant(std::string_view data);

}  // namespace quorvix::repo
