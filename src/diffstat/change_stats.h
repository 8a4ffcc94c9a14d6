#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diffstat/tree_diff.h"
#include "models/records.h"
#include "repo/commit.h"
#include "support/error.h"

namespace quorvix::diffstat {

// The files of the patch from a commit's first parent to the commit: one record
// for every change of the tree difference that has a file on at least one side
// (a submodule is never one), ordered by old path (new path for an insertion) in
// byte order. Renames are paired first; a rename pair is one record whose Path is
// the new path and OldPath the old one (every other record leaves OldPath empty).
// A binary file (a NUL in the first 8000 bytes of either side, or either side
// larger than kBigFileThreshold) counts 0 lines added and 0 deleted, and so does a
// change without line differences (an empty file, a mode change). The status is ClassifyFileChange's.
//
// Fails with ErrorCode::NotFound ("commit parent not found") for a root commit. An object that cannot be
// read (the parent, a tree, a content) fails the whole list with "cannot read
// object <id>: " and the reader's error, whose code it keeps (NotFound, Corrupt,
// ...); trees nested deeper than kMaxTreeDepth fail it with ErrorCode::Unsupported.
Result<std::vector<models::File>> FirstParentFiles(const repo::ObjectStore& store, const repo::CommitObject& commit);

// The same, when the caller already holds the first parent's tree (the history walk
// does): the parent commit is not read again, so it cannot fail to be read.
Result<std::vector<models::File>> FirstParentFiles(const repo::ObjectStore& store, const repo::ObjectId& parent_tree,
                                                   const repo::CommitObject& commit);

// The paths and line counts of FirstParentFiles, in its order (a rename's new path).
Result<std::vector<models::FileChangeStat>> FirstParentFileStats(const repo::ObjectStore& store,
                                                                 const repo::CommitObject& commit);
Result<std::vector<models::FileChangeStat>> FirstParentFileStats(const repo::ObjectStore& store,
                                                                 const repo::ObjectId& parent_tree,
                                                                 const repo::CommitObject& commit);

// Calls visit(path, file) for every file of the commit's tree, depth first in
// stored order, sub-trees entered where they stand. Directories and submodules
// are not visited; every other entry is read as a blob, one past the big-file
// threshold as its header only (see IsBinaryFile). A tree or blob that cannot be
// read, or nesting deeper than 1024 levels, ends the walk with FirstParentFiles'
// errors; the files visited before that were visited.
using RootFileVisitor = std::function<void(const std::string& path, const repo::RawObject& file)>;
Status ForEachRootFile(const repo::ObjectStore& store, const repo::CommitObject& commit, const RootFileVisitor& visit);

// Newline bytes, plus one when the content is non-empty and does not end in one.
int64_t CountLines(std::string_view content);

// Every file that ForEachRootFile visits, in its order, with CountLines of its
// content as additions (0 for a binary content); its failures.
Result<std::vector<models::FileChangeStat>> RootFileStats(const repo::ObjectStore& store,
                                                          const repo::CommitObject& commit);

// The kind of change of the file(s) of one change: "added" when only the new entry
// is a file (an insertion left unpaired), "deleted" when only the old one is (a
// deletion left unpaired), "modified" when both are (a modification, a rename pair).
models::FileStatus ClassifyFileChange(const Change& change);

struct ChangeSummary {
  std::vector<models::File> Files;
  int64_t FilesChanged = 0;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  bool operator==(const ChangeSummary&) const = default;
};

// The commit's changed files and totals: FirstParentFiles for a commit with a
// parent, RootFileStats as added files for a root commit; their failures, which
// the caller decides about (collect/changes.h).
Result<ChangeSummary> CommitChangeSummary(const repo::ObjectStore& store, const repo::CommitObject& commit);
// The same with the first parent's tree given (see FirstParentFiles).
Result<ChangeSummary> CommitChangeSummary(const repo::ObjectStore& store, const repo::ObjectId& parent_tree,
                                          const repo::CommitObject& commit);

}  // namespace quorvix::diffstat
