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
Result<CommitObject> ParseCommit(std::string_view data);

}  // namespace quorvix::repo
