#pragma once

// Which repository a checkout belongs to, so that every clone and work tree of
// one repository is one repository on the service.

#include <string>

#include "repo/repository.h"

namespace quorvix::collect {

// An address the user sets for the repository, over what the remotes say.
struct RepositoryOverride {
  std::string url;     // any form of a remote's URL, or a path; empty: not set
  std::string source;  // where it was set ("QUORVIX_REPOSITORY_URL", "repository_url in '<file>'")
};

struct RepositoryIdentity {
  // What the ID is made from: the address of a remote or of the override
  // (RepositoryAddress), or, without either, the path of the main work tree.
  std::string address;
  // The remote whose URL gave the address; empty when it is the path or the override.
  std::string remote;
  // Where the override was set; empty when none applies.
  std::string source;
  // The version 5 UUID (URL namespace) of `address`.
  std::string id;
};

// The override when set; else the remote named "upstream" (the shared
// repository of the fork workflow), else "origin", else the first remote,
// taking only remotes with a URL, whatever branch is checked out; without any,
// the main work tree's path (on Windows in the letter case the file system
// stores). A configuration that cannot be read counts as no remote.
RepositoryIdentity IdentifyRepository(const repo::GitRepository& repo, const RepositoryOverride& override = {});

}  // namespace quorvix::collect
