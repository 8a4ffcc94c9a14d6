#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/commit.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::diffstat {

// The statistics of the patch from a commit's first parent to the commit, one
// record per file patch that has at least one chunk, ordered by old path (new
// path for an insertion) in byte order. Renames are paired first; a rename's name
// is "old => new". Binary files (a NUL in the first 8000 bytes of either side),
// submodules, and changes without line differences are left out. Fails with
// "commit parent not found" for a root commit and "object not found" when the
// parent or a tree or content is absent; any read failure fails the whole list.
Result<std::vector<models::FileChangeStat>> firstParentFileStats(const repo::ObjectStore& store, const repo::CommitObject& commit);

// Calls visit(path, content) for every file of the commit's tree, depth first in
// stored order, sub-trees entered where they stand. Directories and submodules
// are not visited; every other entry is read as a blob. A sub-tree that cannot be
// read ends the walk silently; a blob that cannot be read, or nesting deeper than
// 1024 levels, ends it with an error. Files visited before the end stay visited.
using RootFileVisitor = std::function<void(const std::string& path, std::string_view content)>;
Status forEachRootFile(const repo::ObjectStore& store, const repo::CommitObject& commit, const RootFileVisitor& visit);

// Newline bytes, plus one when the content is non-empty and does not end in one.
int64_t countLines(std::string_view content);

// "added" when only lines were added, "deleted" when only lines were deleted,
// "modified" otherwise (both zero included).
models::FileStatus classifyFileChange(int64_t additions, int64_t deletions);

struct ChangeSummary {
  std::vector<models::File> Files;
  int64_t FilesChanged = 0;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  bool operator==(const ChangeSummary&) const = default;
};

// The commit's changed files and totals. Never fails: a commit with a parent
// whose statistics cannot be computed gets the empty summary; a root commit lists
// every file of its tree as added with its line count.
ChangeSummary commitChangeSummary(const repo::ObjectStore& store, const repo::CommitObject& commit);

}  // namespace quorvix::diffstat
