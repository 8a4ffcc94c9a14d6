#pragma once

#include <string>
#include <vector>

#include "collect/history.h"
#include "collect/identity.h"
#include "collect/progress.h"
#include "models/records.h"
#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::collect {

// The program's only reader of a repository: opens it and runs the history
// pipeline for `scan` and `push`. Each operation reads the repository afresh.
class Scanner {
 public:
  // Opens the repository at or above `path` (GitRepository::Open); an empty path
  // means the working directory as the operating system reports it, where
  // settings.discovery's GIT_DIR and GIT_WORK_TREE apply; "~/" stands for
  // settings.home_dir. `path()` is then the top of the work tree, or the bare
  // repository.
  static Result<Scanner> NewScanner(const std::string& path, CollectSettings settings = {});

  // Which repository this is on the service (IdentifyRepository).
  RepositoryIdentity Identify() const { return IdentifyRepository(repo_, settings_.repository); }
  // ID, name (the main work tree's), remote URL and path, without reading the history.
  models::Repository Describe() const;
  // Describe() with the earliest and the latest author instants of `history`.
  models::Repository Describe(const History& history) const;
  // Walks the history from HEAD: Describe(history) of it.
  Result<models::Repository> GetRepositoryInfo() const;

  // The history from HEAD; a failure is worded "failed to get HEAD", "failed to get
  // commit log" or `walk_phrase`, by where it happened.
  Result<History> WalkFromHead(std::string_view walk_phrase) const;
  // The same through History::WalkLinks: no author instants, far less to read.
  Result<History> WalkLinksFromHead(std::string_view walk_phrase) const;

  // Commits, authors, files, line sums, author date span, branches and tags of
  // the history from HEAD.
  Result<models::Stats> ScanRepository() const;

  // Every commit of the history from HEAD, in walk order, with branch, tags and
  // change statistics.
  Result<std::vector<models::Commit>> ExtractAllCommits() const;
  // The commits of the history from HEAD that are neither the commit named by
  // `hash` nor one of its ancestors, in walk order; every commit when `hash` is not
  // the full lower-case hash of a commit that can be loaded.
  Result<std::vector<models::Commit>> ExtractCommitsAfter(const std::string& hash) const;

  // Receives the progress of the long operations; results do not depend on it.
  void SetProgress(ProgressFn fn) { settings_.progress = std::move(fn); }
  const CollectSettings& settings() const { return settings_; }

  const repo::GitRepository& repo() const { return repo_; }
  const repo::ObjectStore& objects() const { return repo_.objects(); }
  const std::string& path() const { return path_; }

 private:
  Scanner(repo::GitRepository repo, std::string path, CollectSettings settings)
      : repo_(std::move(repo)), path_(std::move(path)), settings_(std::move(settings)) {}

  repo::GitRepository repo_;
  std::string path_;
  CollectSettings settings_;
};

}  // namespace quorvix::collect
