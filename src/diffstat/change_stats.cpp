/*
 * Works out which files a commit changed and how many lines each gained or lost. With a parent,
 * the two trees are compared, renames are paired, the changes are sorted, and fileRecord compares
 * the contents of each one; a root commit is walked instead, and its lines count as additions.
 * CommitChangeSummary picks the route and adds up the totals. Comparisons of two differing
 * contents go through one memo shared by the whole process and keyed by content ids. An object
 * that cannot be read ends the computation with an error.
 */
#include "diffstat/change_stats.h"

#include <algorithm>
#include <optional>

#include "diffstat/binary.h"
#include "diffstat/line_diff.h"
#include "diffstat/pair_memo.h"
#include "diffstat/rename.h"
#include "diffstat/tree_diff.h"
#include "repo/repository.h"
#include "repo/tree.h"
#include "support/paths.h"

namespace quorvix::diffstat {

namespace {

// Line counts of one file patch; none for binary contents.
struct PatchCounts {
  int64_t additions = 0;
  int64_t deletions = 0;
};

// Comparisons of contents this large are kept by content pair for the rest of the
// process; smaller ones cost less than keeping them.
constexpr size_t kMemoMinBytes = 16 * 1024;
constexpr size_t kMemoMaxPairs = size_t{1} << 18;

// The memo is built on first use; C++ runs the initialization of a local static once even when
// several threads arrive together.
PairMemo<PatchCounts>& patchMemo() {
  static PairMemo<PatchCounts> memo(kMemoMaxPairs);
  return memo;
}

// A file's content, or only its header past the big-file threshold (see IsBinaryFile).
Result<repo::RawObject> readFile(const repo::ObjectStore& store, const repo::ObjectId& id) {
  auto blob = store.Read(id, repo::ObjectType::Blob, kBigFileThreshold);
  if (!blob) return std::unexpected(UnreadableObject(id, blob.error()));
  return blob;
}

// `from`/`to` name the file contents of each side, null for a side without one.
Result<PatchCounts> comparePair(const repo::ObjectStore& store, const repo::ObjectId* from, const repo::ObjectId* to,
                                size_t* bytes) {
  // A side without a file keeps its default object. That object has to report itself as loaded and
  // empty, or each added or deleted file would pass for binary and count no lines.
  repo::RawObject old_blob, new_blob;
  if (from != nullptr) {
    auto blob = readFile(store, *from);
    if (!blob) return std::unexpected(blob.error());
    old_blob = std::move(*blob);
  }
  if (to != nullptr) {
    // A mode change or an exact rename has the same id on both sides, so one read serves both.
    if (from != nullptr && *to == *from) {
      new_blob = old_blob;
    } else {
      auto blob = readFile(store, *to);
      if (!blob) return std::unexpected(blob.error());
      new_blob = std::move(*blob);
    }
  }
  // Set before the binary test returns, so that large binary pairs can be kept in the memo too.
  if (bytes != nullptr) *bytes = old_blob.size() + new_blob.size();
  if (IsBinaryFile(old_blob) || IsBinaryFile(new_blob)) return PatchCounts{};

  LineDiffStats diff = DiffLineStats(old_blob.data(), new_blob.data());
  return PatchCounts{diff.additions, diff.deletions};
}

// The record of one change, or nothing when neither side is a file. A file
// replaced by a submodule (or the reverse) is the file's removal (or addition).
Result<std::optional<models::File>> fileRecord(const repo::ObjectStore& store, const Change& change) {
  const bool old_file = change.from && repo::IsFileMode(change.from->mode);
  const bool new_file = change.to && repo::IsFileMode(change.to->mode);
  if (!old_file && !new_file) return std::nullopt;

  const repo::ObjectId* from = old_file ? &change.from->id : nullptr;
  const repo::ObjectId* to = new_file ? &change.to->id : nullptr;
  Result<PatchCounts> counts = Fail("not compared", ErrorCode::Unknown);  // always replaced
  // Changes with one side, or with equal contents, bypass the memo. The key keeps its direction:
  // the pair (to, from) would have additions and deletions swapped.
  if (from != nullptr && to != nullptr && *from != *to) {
    counts = patchMemo().Get({*from, *to}, [&]() -> Result<PairMemo<PatchCounts>::Computed> {
      size_t bytes = 0;
      auto c = comparePair(store, from, to, &bytes);
      if (!c) return std::unexpected(c.error());
      // The size is the sum of both sides: 10,000 and 6,384 bytes make 16,384 and are worth
      // keeping, one byte less is not.
      return PairMemo<PatchCounts>::Computed{*c, bytes >= kMemoMinBytes};
    });
  } else {
    counts = comparePair(store, from, to, nullptr);
  }
  if (!counts) return std::unexpected(counts.error());

  models::File file;
  // A deletion, or a file that gave way to a submodule, has no new file and goes by its old path.
  file.Path = new_file ? change.to->path : change.from->path;
  if (old_file && new_file && change.from->path != change.to->path) file.OldPath = change.from->path;
  file.Status = ClassifyFileChange(change);
  file.LinesAdded = counts->additions;
  file.LinesDeleted = counts->deletions;
  return file;
}

// Visits the entries of one tree, whose path is dir and whose level is depth, and calls itself for
// sub-trees. An error at any level is handed up unchanged and stops the walk there.
Status walkTree(const repo::ObjectStore& store, const std::vector<repo::TreeEntry>& entries, const std::string& dir,
                int depth, const RootFileVisitor& visit) {
  for (const repo::TreeEntry& e : entries) {
    std::string path = JoinTreePath(dir, e.name);
    if (repo::IsDirectoryMode(e.mode)) {
      // Tested before the sub-tree is loaded, which bounds the recursion: with a limit of 1024, a
      // tree at level 1024 is still entered and one at level 1025 fails.
      if (depth + 1 > kMaxTreeDepth) return std::unexpected(TreeTooDeep());
      auto sub = repo::LoadTree(store, e.id);
      if (!sub) return std::unexpected(UnreadableObject(e.id, sub.error()));
      if (auto st = walkTree(store, sub->entries, path, depth + 1, visit); !st) return st;
      continue;
    }
    // A submodule's id names a commit of another repository, so reading it as a blob here would
    // fail the walk.
    if (repo::IsSubmoduleMode(e.mode)) continue;
    auto blob = readFile(store, e.id);
    if (!blob) return std::unexpected(blob.error());
    visit(path, *blob);
  }
  return {};
}

}  // namespace

// The parent commit is read just for its tree id. A merge is compared with its first parent alone;
// what the others hold plays no part.
Result<std::vector<models::File>> FirstParentFiles(const repo::ObjectStore& store, const repo::CommitObject& commit) {
  if (commit.parents.empty()) return Fail("commit parent not found", ErrorCode::NotFound);
  auto parent = repo::LoadCommit(store, commit.parents[0]);
  if (!parent) return std::unexpected(UnreadableObject(commit.parents[0], parent.error()));
  return FirstParentFiles(store, parent->tree, commit);
}

Result<std::vector<models::File>> FirstParentFiles(const repo::ObjectStore& store, const repo::ObjectId& parent_tree,
                                                   const repo::CommitObject& commit) {
  if (parent_tree == commit.tree) {
    // The difference is empty without reading the tree, but it must exist.
    auto header = store.ReadHeader(commit.tree);
    if (!header) return std::unexpected(UnreadableObject(commit.tree, header.error()));
    // An id that exists but names something other than a tree is reported like a missing object.
    if (header->second != repo::ObjectType::Tree) {
      return std::unexpected(UnreadableObject(commit.tree, Error("object not found", ErrorCode::NotFound)));
    }
    return std::vector<models::File>{};
  }
  auto changes = DiffTrees(store, parent_tree, commit.tree);
  if (!changes) return std::unexpected(changes.error());
  // Pairing has to come before the records are made: a 100-line file moved unchanged gives one
  // record with 0 and 0 lines, while unpaired it would give 100 deleted and 100 added.
  auto paired = PairRenames(store, std::move(*changes));
  if (!paired) return std::unexpected(paired.error());
  // Changes with equal names keep the order PairRenames left them in, so the result does not
  // depend on the sort's inner workings.
  std::stable_sort(paired->begin(), paired->end(),
                   [](const Change& a, const Change& b) { return a.Name() < b.Name(); });

  std::vector<models::File> files;
  for (const Change& change : *paired) {
    auto file = fileRecord(store, change);
    if (!file) return std::unexpected(file.error());
    // Empty when neither side is a file, as when a submodule moves to another commit; such a
    // change leaves no record.
    if (*file) files.push_back(std::move(**file));
  }
  return files;
}

namespace {

// Consumes the records: paths are moved out, while the status and old path are dropped, so a
// rename can no longer be told from an edit.
std::vector<models::FileChangeStat> toStats(std::vector<models::File>&& files) {
  std::vector<models::FileChangeStat> stats;
  stats.reserve(files.size());
  for (models::File& f : files) stats.push_back({std::move(f.Path), f.LinesAdded, f.LinesDeleted});
  return stats;
}

}  // namespace

Result<std::vector<models::FileChangeStat>> FirstParentFileStats(const repo::ObjectStore& store,
                                                                 const repo::CommitObject& commit) {
  auto files = FirstParentFiles(store, commit);
  if (!files) return std::unexpected(files.error());
  return toStats(std::move(*files));
}

Result<std::vector<models::FileChangeStat>> FirstParentFileStats(const repo::ObjectStore& store,
                                                                 const repo::ObjectId& parent_tree,
                                                                 const repo::CommitObject& commit) {
  auto files = FirstParentFiles(store, parent_tree, commit);
  if (!files) return std::unexpected(files.error());
  return toStats(std::move(*files));
}

Status ForEachRootFile(const repo::ObjectStore& store, const repo::CommitObject& commit, const RootFileVisitor& visit) {
  auto root = repo::LoadTree(store, commit.tree);
  if (!root) return std::unexpected(UnreadableObject(commit.tree, root.error()));
  return walkTree(store, root->entries, "", 0, visit);
}

// "a\nb" has one newline and an open last line, so 2; "a\nb\n" also gives 2, and an empty content
// 0.
int64_t CountLines(std::string_view content) {
  int64_t lines = std::count(content.begin(), content.end(), '\n');
  if (!content.empty() && content.back() != '\n') ++lines;
  return lines;
}

Result<std::vector<models::FileChangeStat>> RootFileStats(const repo::ObjectStore& store,
                                                          const repo::CommitObject& commit) {
  std::vector<models::FileChangeStat> stats;
  auto walked = ForEachRootFile(store, commit, [&](const std::string& path, const repo::RawObject& file) {
    // The binary test comes first because a file past the size limit has no content loaded to
    // count.
    stats.push_back({path, IsBinaryFile(file) ? 0 : CountLines(file.data()), 0});
  });
  if (!walked) return std::unexpected(walked.error());
  return stats;
}

// A change without a file on either side would come out as modified too; fileRecord drops those
// before it asks. A file replaced by a submodule is deleted.
models::FileStatus ClassifyFileChange(const Change& change) {
  const bool old_file = change.from && repo::IsFileMode(change.from->mode);
  const bool new_file = change.to && repo::IsFileMode(change.to->mode);
  if (new_file && !old_file) return models::kStatusAdded;
  if (old_file && !new_file) return models::kStatusDeleted;
  return models::kStatusModified;
}

namespace {

// A null parent_tree means that the first parent's commit is read to find its tree. For a root
// commit the argument is not looked at, and the whole tree is listed as added.
Result<ChangeSummary> summarize(const repo::ObjectStore& store, const repo::ObjectId* parent_tree,
                                const repo::CommitObject& commit) {
  ChangeSummary summary;
  if (!commit.parents.empty()) {
    auto files = parent_tree ? FirstParentFiles(store, *parent_tree, commit) : FirstParentFiles(store, commit);
    if (!files) return std::unexpected(files.error());
    summary.Files = std::move(*files);
  } else {
    auto stats = RootFileStats(store, commit);
    if (!stats) return std::unexpected(stats.error());
    for (models::FileChangeStat& stat : *stats) {
      models::File file;
      file.Path = std::move(stat.Name);
      file.Status = models::kStatusAdded;
      file.LinesAdded = stat.Additions;
      file.LinesDeleted = stat.Deletions;
      summary.Files.push_back(std::move(file));
    }
  }
  // Binary files and mode changes raise FilesChanged although they add no lines, and a rename pair
  // counts as one file.
  for (const models::File& file : summary.Files) {
    summary.FilesChanged += 1;
    summary.LinesAdded += file.LinesAdded;
    summary.LinesDeleted += file.LinesDeleted;
  }
  return summary;
}

}  // namespace

Result<ChangeSummary> CommitChangeSummary(const repo::ObjectStore& store, const repo::CommitObject& commit) {
  return summarize(store, nullptr, commit);
}

// The tree id is passed on by address and used during this call, so the caller's object need not
// live longer.
Result<ChangeSummary> CommitChangeSummary(const repo::ObjectStore& store, const repo::ObjectId& parent_tree,
                                          const repo::CommitObject& commit) {
  return summarize(store, &parent_tree, commit);
}

}  // namespace quorvix::diffstat
