#pragma once

#include <string>
#include <vector>

#include "repo/history.h"
#include "repo/commit.h"
#include "collect/progress.h"
#include "repo/repository.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::collect {

// The program's only reader of a repository. Each operation reads the
// repository afresh; a Scanner has no mutable state of its own.
class Scanner {
 public:
  // Opens the repository at `path`; an empty path means the working directory
  // as the operating system reports it. `path` is kept exactly as given.
  static Result<Scanner> NewScanner(const std::string& path);

  // Name, remote URL, path and the author times of the first and last commits
  // of the history walk from HEAD.
  Result<models::Repository> GetRepositoryInfo() const;

  // Commits, authors, files, line sums, author date span, branches and tags of
  // the history from HEAD.
  Result<models::Stats> ScanRepository() const;

  // Every commit of the history walk from HEAD, in walk order, with branch, tags
  // and change statistics.
  Result<std::vector<models::Commit>> ExtractAllCommits() const;
  // The commits that the walk meets before the commit named by `hash` (exact,
  // full, lower-case hash text); every commit when no commit of the walk has it.
  Result<std::vector<models::Commit>> ExtractCommitsAfter(const std::string& hash) const;

  // Receives the progress of the long operations; results do not depend on it.
  void SetProgress(ProgressFn fn) { progress_ = std::move(fn); }

  const repo::GitRepository& repo() const { return repo_; }
  const repo::ObjectStore& objects() const { return repo_.objects(); }
  const std::string& path() const { return path_; }

 private:
  Scanner(repo::GitRepository repo, std::string path) : repo_(std::move(repo)), path_(std::move(path)) {}

  repo::GitRepository repo_;
  std::string path_;
  ProgressFn progress_;
};

}  // namespace quorvix::collect
