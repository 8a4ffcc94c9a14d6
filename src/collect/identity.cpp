#include "collect/identity.h"

#include <cctype>

#include "repo/remotes.h"
#include "support/platform.h"
#include "support/url.h"
#include "support/uuid.h"

namespace quorvix::collect {

namespace {

// On Windows a local remote ("file:///C:/work/app", "C:/work/app", or "/work/app"
// on the current drive) is written as the system writes a work tree's path, so
// that a clone of a local repository has the ID of the repository it came from.
std::string localAddress(std::string address) {
  if (platform::kPathSeparator == '/') return address;
  std::string_view path = address;
  auto drive = [](std::string_view p) {
    return p.size() > 1 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  };
  if (path.starts_with('/') && drive(path.substr(1))) path.remove_prefix(1);
  if (!drive(path) && !path.starts_with('/') && !path.starts_with('\\')) return address;
  auto absolute = platform::AbsolutePath(path);
  return absolute ? platform::StoredCasePath(*absolute) : address;
}

}  // namespace

RepositoryIdentity IdentifyRepository(const repo::GitRepository& repo, const RepositoryOverride& override) {
  RepositoryIdentity identity;
  if (!override.url.empty()) {
    identity.address = localAddress(RepositoryAddress(override.url));
    identity.source = override.source;
  } else if (auto remotes = repo.Remotes()) {
    // Never the branch's tracked remote: in the fork workflow that changes with
    // the checked-out branch, and the ID with it.
    auto withUrl = [&](std::string_view name) -> const repo::Remote* {
      for (const repo::Remote& r : *remotes) {
        if (r.name == name && !r.urls.empty()) return &r;
      }
      return nullptr;
    };
    const repo::Remote* chosen = withUrl("upstream");
    if (chosen == nullptr) chosen = withUrl("origin");
    for (const repo::Remote& r : *remotes) {
      if (chosen == nullptr && !r.urls.empty()) chosen = &r;
    }
    if (chosen != nullptr) {
      identity.address = localAddress(RepositoryAddress(chosen->urls.front()));
      identity.remote = chosen->name;
    }
  }
  if (identity.address.empty()) {
    identity.address = platform::StoredCasePath(repo.MainWorkTree());
    identity.remote.clear();
    identity.source.clear();
  }
  identity.id = UuidV5Url(identity.address);
  return identity;
}

}  // namespace quorvix::collect
