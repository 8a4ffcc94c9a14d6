#pragma once

// Partial clones (git clone --filter=...): their remote promises the objects the
// filter left out, and git fetches them when it needs them. This tool reads only
// what is on disk; it names the case, and fetches the objects through git when
// the user asks it to.

#include <string>

#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::collect {

// The remote that promises missing objects (extensions.partialClone, else the
// first remote with remote.<name>.promisor true); empty when the repository is
// not a partial clone or its configuration cannot be read.
std::string PromisorRemote(const repo::GitRepository& repo);

// The git command that makes every object of the history present, once: a
// fetch of everything the filter left out, about what a full clone downloads.
std::vector<std::string> RefetchCommand(const repo::GitRepository& repo, const std::string& remote);

// Runs RefetchCommand through git on the PATH (no shell), its output on this
// process's streams. Fails when git is missing or the fetch fails.
Status FetchPromisedObjects(const repo::GitRepository& repo, const std::string& remote);

// What to add to an error about a missing object in a partial clone: why, the
// command that makes the history readable, what it costs, and the opt-in.
std::string PartialCloneAdvice(const repo::GitRepository& repo, const std::string& remote);

}  // namespace quorvix::collect
