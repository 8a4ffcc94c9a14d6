#pragma once

// Which repository a checkout belongs to, so that every clone and work tree of
// one repository is one repository on the service.

#include <string>

#include "repo/repository.h"

namespace quorvix::collect {

struct RepositoryIdentity {
  // What the ID is made from: the address of a remote (RepositoryAddress), or,
  // without one, the path of the main work tree.
  std::string address;
  // The remote whose URL gave the address; empty when it is the path.
  std::string remote;
  // The version 5 UUID (URL namespace) of `address`.
  std::string id;
};

// The remote that HEAD's branch tracks (branch.<name>.remote), else "origin",
// else the first remote, taking only remotes with a URL; without any, the main
// work tree's path. A configuration that cannot be read counts as no remote.
RepositoryIdentity IdentifyRepository(const repo::GitRepository& repo);

}  // namespace quorvix::collect
