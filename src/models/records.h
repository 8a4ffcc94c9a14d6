#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/instant.h"

namespace quorvix::models {

// Kind of change of one file, derived from its two line counts.
using FileStatus = std::string;
inline const FileStatus kStatusAdded = "added";
inline const FileStatus kStatusModified = "modified";
inline const FileStatus kStatusDeleted = "deleted";

// One signature of a commit (author or committer).
struct Author {
  std::string Name;
  std::string Email;
  std::string Timezone;  // empty for a numeric offset, "UTC" when none was usable
  bool operator==(const Author&) const = default;
};

struct File {
  std::string Path;  // "old => new" for a rename pair
  std::string OldPath;
  FileStatus Status;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  std::string Language;
  std::string BlobHash;
  bool operator==(const File&) const = default;
};

struct Commit {
  std::string Hash;
  std::string ShortHash;
  models::Author Author;
  models::Author Committer;
  std::string Message;
  Instant Date;
  std::vector<std::string> ParentHashes;
  std::string Branch;
  std::vector<std::string> Tags;
  int64_t FilesChanged = 0;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  std::vector<File> Files;
};

struct Repository {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Path;
  Instant FirstCommit;
  Instant LastCommit;
};

struct Stats {
  int64_t TotalCommits = 0;
  int64_t TotalAuthors = 0;
  int64_t TotalFiles = 0;
  int64_t TotalLinesAdded = 0;
  int64_t TotalLinesDeleted = 0;
  Instant FirstCommitDate;
  Instant LastCommitDate;
  std::vector<std::string> Branches;
  std::vector<std::string> Tags;
};

// One file's statistic of a commit against its first parent.
struct FileChangeStat {
  std::string Name;
  int64_t Additions = 0;
  int64_t Deletions = 0;
  bool operator==(const FileChangeStat&) const = default;
};

}  // namespace quorvix::models
