#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "diffstat/tree_diff.h"
#include "repo/object_store.h"
#include "support/error.h"

namespace quorvix::diffstat {

// How alike two paths are, 0 to 100. A path is cut into its directory
// components and its file name (the last component). With D = the larger number
// of directory components, L = the number of equal leading components, T = the
// number of equal trailing components (each counted independently, at most the
// smaller count), N = the larger file-name length in bytes and C = the number of
// equal trailing bytes of the two file names:
//   likeness = floor(25 * L / D + 25 * T / D + 50 * C / N)
// computed as one fraction; when neither path has a directory the two
// directory terms count in full (50).
int PathLikeness(std::string_view a, std::string_view b);

// The hashed pieces of one content, as rename detection compares them. Text
// (no NUL in the first 8000 bytes) has every CR that precedes an LF removed
// first; the content is then cut after every LF, and any piece that reaches 64
// bytes without one is cut there.
class ChunkProfile {
 public:
  static ChunkProfile Of(std::string_view content);
  // Bytes counted after CRs were removed.
  uint64_t size() const { return size_; }
  // (piece hash, total bytes of pieces with that hash), ascending by hash.
  const std::vector<std::pair<uint64_t, uint64_t>>& chunks() const { return chunks_; }

 private:
  uint64_t size_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> chunks_;
};

// Content similarity in basis points (0 to 10000): the bytes the two profiles
// have in common (per piece hash, the smaller byte count of the two sides) times
// 10000, divided by the larger size, rounded down. Two empty contents are alike.
int ContentSimilarity(const ChunkProfile& a, const ChunkProfile& b);

// A rename candidate's score on a scale of 0 to 1,000,000 (100 with four
// decimals): content similarity weighs 99, path likeness 1.
//   score = content_basis_points * 99 + path_likeness * 100
// A pair is a rename when score >= kRenameThreshold (60 on the 0..100 scale).
inline constexpr int64_t kRenameThreshold = 600000;
constexpr int64_t RenameScore(int content_basis_points, int path_likeness) {
  return int64_t{content_basis_points} * 99 + int64_t{path_likeness} * 100;
}

// Path comparisons allowed for pairing the several deletions and several insertions
// of one content by likeness (below): some 20,000 files of one content moved at once.
// A group that needs more is paired by file name instead, as git too stops weighing
// identical files past a number of them: each deletion, in order, takes the first
// insertion left of the same file name, and the deletions left then take the
// insertions left, in order.
inline constexpr uint64_t kMaxIdenticalComparisons = uint64_t{1} << 29;

struct RenameLimits {
  uint64_t identical_comparisons = kMaxIdenticalComparisons;  // tests set others
};

// Replaces deletions and insertions that are renames of each other by one change
// holding the deletion's old entry and the insertion's new entry, at the
// deletion's place; everything else stays as it is, in order.
//
// Identical content (same object id) is paired first: one deletion and one
// insertion when their modes are equal; one entry against several, the most
// path-like of the several (the first on a tie, none when the best likeness is 0)
// when the modes are equal; several against several, by descending path likeness,
// modes not compared, ties in deletion order, then insertion order (in memory
// linear in the group; kMaxIdenticalComparisons bounds its time). Then, among what
// is left, pairs of two 0100644 files whose RenameScore reaches the threshold,
// highest score first (ties in deletion order, then insertion order). Each entry
// takes part in at most one pair. A content that cannot be read fails the whole
// pairing.
Result<std::vector<Change>> PairRenames(const repo::ObjectStore& store, std::vector<Change> changes,
                                        const RenameLimits& limits = {});

}  // namespace quorvix::diffstat
