#include "collect/scanner.h"

#include "repo/osfile.h"
#include "support/paths.h"
#include "support/url.h"

namespace quorvix::collect {

Result<Scanner> Scanner::NewScanner(const std::string& path) {
  std::string where = path;
  if (where.empty()) {
    auto cwd = repo::WorkingDirectory();
    if (!cwd) return Fail("failed to get current directory", cwd.error());
    where = std::move(*cwd);
  }
  auto repo = repo::GitRepository::Open(where);
  if (!repo) return Fail("failed to open repository", repo.error());
  return Scanner(std::move(*repo), std::move(where));
}

Result<models::Repository> Scanner::GetRepositoryInfo() const {
  models::Repository info;
  info.Name = BaseName(path_);
  // The URL is optional: a broken configuration only leaves it empty. A password
  // in it is never shown or uploaded.
  if (auto remotes = repo_.Remotes(); remotes && !remotes->empty() && !remotes->front().urls.empty()) {
    info.URL = RedactUrlPassword(remotes->front().urls.front());
  }
  auto head = repo_.ResolveHead();
  if (!head) return Fail("failed to get HEAD", head.error());
  auto walk = repo::HistoryWalk::Prepare(repo_, head->hash);
  if (!walk) return Fail("failed to get commit log", walk.error());

  Instant latest, earliest;
  auto status = walk->Run([&](const repo::ObjectId&, const repo::CommitObject& commit) -> Result<repo::WalkControl> {
    if (latest.IsZero()) latest = commit.author.when;
    earliest = commit.author.when;
    return repo::WalkControl::Continue;
  });
  if (!status) return Fail("failed to iterate commits", status.error());

  info.Path = path_;
  info.FirstCommit = std::move(earliest);
  info.LastCommit = std::move(latest);
  return info;
}

}  // namespace quorvix::collect
