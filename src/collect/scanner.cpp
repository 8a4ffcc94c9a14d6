#include "collect/scanner.h"

#include "collect/extract.h"
#include "collect/partial_clone.h"
#include "repo/osfile.h"
#include "support/paths.h"
#include "support/url.h"

namespace quorvix::collect {

Result<Scanner> Scanner::NewScanner(const std::string& path, CollectSettings settings) {
  std::string where = path;
  repo::DiscoveryOptions discovery = settings.discovery;
  if (where.empty()) {
    auto cwd = repo::WorkingDirectory();
    if (!cwd) return Fail("failed to get current directory", cwd.error());
    where = std::move(*cwd);
  } else {
    // A path given names the repository; GIT_DIR and GIT_WORK_TREE only stand
    // for the working directory, as for git.
    discovery.git_dir.clear();
    discovery.work_tree.clear();
  }
  // "~/" stands for the home the command read.
  auto expanded = ExpandHome(where, settings.home_dir);
  // The message names where the repository was looked for: GIT_DIR when it says.
  auto failed = [&](const Error& cause) {
    const std::string& at = !discovery.git_dir.empty() ? discovery.git_dir : expanded ? *expanded : where;
    return Fail("failed to open repository at '" + at + "'", cause);
  };
  if (!expanded) return failed(expanded.error());
  auto repo = repo::GitRepository::Open(*expanded, discovery);
  if (!repo) return failed(repo.error());
  if (settings.fetch_missing) {
    if (const std::string remote = PromisorRemote(*repo); !remote.empty()) {
      if (settings.notice) {
        settings.notice("📥 Partial clone: git fetches the objects its filter left out from '" + remote +
                        "' (QUORVIX_FETCH_MISSING)...");
      }
      if (auto fetched = FetchPromisedObjects(*repo, remote); !fetched) return failed(fetched.error());
      // The fetch wrote a new pack: the store is read again.
      repo = repo::GitRepository::Open(*expanded, discovery);
      if (!repo) return failed(repo.error());
    }
  }
  std::string top = repo->path();  // the work tree's top, whatever was typed
  return Scanner(std::move(*repo), std::move(top), std::move(settings));
}

models::Repository Scanner::Describe() const {
  models::Repository info;
  info.ID = Identify().id;
  // A linked work tree or a `.git` directory is named after the repository.
  info.Name = BaseName(repo_.MainWorkTree());
  // The URL is optional: a broken configuration only leaves it empty. A password
  // or token in it is never shown or uploaded.
  if (auto remotes = repo_.Remotes(); remotes && !remotes->empty() && !remotes->front().urls.empty()) {
    info.URL = PublicRemoteUrl(remotes->front().urls.front());
  }
  info.Path = path_;
  return info;
}

models::Repository Scanner::Describe(const History& history) const {
  models::Repository info = Describe();
  info.FirstCommit = history.earliest();
  info.LastCommit = history.latest();
  return info;
}

Result<History> Scanner::WalkFromHead(std::string_view walk_phrase) const {
  auto history = History::Walk(repo_, settings_);
  if (!history) return std::unexpected(history.error().Phrased(walk_phrase));
  return std::move(*history);
}

Result<History> Scanner::WalkLinksFromHead(std::string_view walk_phrase) const {
  auto history = History::WalkLinks(repo_, settings_);
  if (!history) return std::unexpected(history.error().Phrased(walk_phrase));
  return std::move(*history);
}

Result<models::Repository> Scanner::GetRepositoryInfo() const {
  CollectSettings quiet = settings_;
  quiet.progress = nullptr;
  auto history = History::Walk(repo_, quiet);
  if (!history) return std::unexpected(history.error().Phrased("failed to iterate commits"));
  return Describe(*history);
}

Result<std::vector<models::Commit>> Scanner::ExtractCommitsAfter(const std::string& hash) const {
  // HEAD, then the references, then the walk: failures are reported in that order.
  auto head = repo_.ResolveHead();
  if (!head) return Fail("failed to get HEAD", HeadFailure(repo_, head.error()));
  auto refs = repo_.References();
  if (!refs) return Fail("failed to get references", refs.error());
  auto history = WalkFromHead("failed to extract commits");
  if (!history) return std::unexpected(history.error());
  std::vector<size_t> positions = history->After(repo_, hash);
  auto extraction = Extraction::Plan(repo_, *history, std::move(positions), settings_);
  if (!extraction) return std::unexpected(extraction.error());
  auto records = extraction->Records(0, extraction->size());
  if (!records) return Fail("failed to extract commits", records.error());
  return records;
}

Result<std::vector<models::Commit>> Scanner::ExtractAllCommits() const { return ExtractCommitsAfter(""); }

}  // namespace quorvix::collect
