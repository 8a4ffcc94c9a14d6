#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repo/commit.h"
#include "repo/refs.h"
#include "repo/remotes.h"
#include "support/error.h"

namespace quorvix::repo {

// Loads and parses one commit; "object not found" when it is absent or not a commit.
Result<CommitObject> LoadCommit(const ObjectStore& store, const ObjectId& id);

// An opened repository: its administrative directory and its object store.
// Every operation reads the disk afresh; nothing is cached between calls and
// nothing is ever written.
class GitRepository {
 public:
  // Opens `path` without searching parent directories and without following a
  // linked work tree's commondir:
  //  - "~/" and "~name/" are expanded, then the path is made absolute;
  //  - a `.git` directory is the administrative directory; a `.git` file must
  //    begin with "gitdir: " (else ".git file has no gitdir:  prefix") and names it,
  //    absolute or relative to `path`; with no `.git`, `path` itself is it;
  //  - "repository does not exist" when that directory is missing or has neither
  //    a HEAD file nor a HEAD entry in packed-refs.
  static Result<GitRepository> Open(const std::string& path);

  const std::string& admin_dir() const { return admin_dir_; }
  const ObjectStore& objects() const { return *objects_; }
  const std::shared_ptr<ObjectStore>& object_store() const { return objects_; }

  Result<std::vector<Reference>> References() const { return ListReferences(admin_dir_); }
  // The hash reference that HEAD leads to (its name is the last one of the chain).
  Result<Reference> ResolveHead() const { return ResolveReference(admin_dir_, "HEAD"); }
  Result<std::vector<Remote>> Remotes() const { return ListRemotes(admin_dir_); }

  // Loads and parses one commit; "object not found" when it is absent or not a commit.
  Result<CommitObject> ReadCommit(const ObjectId& id) const { return LoadCommit(*objects_, id); }

 private:
  GitRepository(std::string admin_dir, std::shared_ptr<ObjectStore> objects)
      : admin_dir_(std::move(admin_dir)), objects_(std::move(objects)) {}

  std::string admin_dir_;
  std::shared_ptr<ObjectStore> objects_;
};

}  // namespace quorvix::repo
