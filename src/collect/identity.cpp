#include "collect/identity.h"

#include <cctype>
#include <optional>
#include <vector>

#include "repo/remotes.h"
#include "support/platform.h"
#include "support/url.h"
#include "support/uuid.h"

namespace quorvix::collect {

namespace {

constexpr std::string_view kHeads = "refs/heads/";

// The remote that the checked-out branch fetches from, if it names one.
std::optional<std::string> trackedRemote(const repo::GitRepository& repo,
                                         const std::vector<repo::ConfigEntry>& config) {
  auto head = repo.refs().Lookup("HEAD");
  if (!head || head->kind != repo::ReferenceKind::Symbolic || !head->target.starts_with(kHeads)) return std::nullopt;
  const std::string branch = head->target.substr(kHeads.size());
  auto remote = repo::LastEntry(config, "branch." + branch + ".remote");
  if (!remote || remote->value.empty() || remote->value == ".") return std::nullopt;
  return remote->value;
}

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
  return absolute ? *absolute : address;
}

}  // namespace

RepositoryIdentity IdentifyRepository(const repo::GitRepository& repo) {
  RepositoryIdentity identity;
  if (auto config = repo.Config()) {
    if (auto remotes = repo::RemotesFromConfig(*config); remotes) {
      auto withUrl = [&](std::string_view name) -> const repo::Remote* {
        for (const repo::Remote& r : *remotes) {
          if (r.name == name && !r.urls.empty()) return &r;
        }
        return nullptr;
      };
      const repo::Remote* chosen = nullptr;
      if (auto tracked = trackedRemote(repo, *config)) chosen = withUrl(*tracked);
      if (chosen == nullptr) chosen = withUrl("origin");
      for (const repo::Remote& r : *remotes) {
        if (chosen == nullptr && !r.urls.empty()) chosen = &r;
      }
      if (chosen != nullptr) {
        identity.address = localAddress(RepositoryAddress(chosen->urls.front()));
        identity.remote = chosen->name;
      }
    }
  }
  if (identity.address.empty()) {
    identity.address = repo.MainWorkTree();
    identity.remote.clear();
  }
  identity.id = UuidV5Url(identity.address);
  return identity;
}

}  // namespace quorvix::collect
