#pragma once

// Inside the line difference: the engine that line_diff.h's calls run, one concept
// per file:
//   line_diff.cpp         the top level (whole common lines found on the bytes), results
//   line_intern.cpp       splitting and counting lines; one id per distinct line
//   line_search.cpp       diff-match-patch's recursion: common prefix and suffix, its
//                         shortcuts, half-match
//   line_bisect.cpp       Myers' bisection, one diagonal at a time ...
//   line_bisect_avx2.h    ... or eight at once (AVX2); included by line_bisect.cpp alone
//   line_cleanup.cpp      the merge clean-up
//   line_budget.cpp       the count of a pair whose difference would cost more than
//                         its budget of steps
// and the entry points that only tests use.
//
// Speed: helpers that hot loops in more than one file call are defined here, inline;
// those of one file's hot loop are in that file's anonymous namespace, where the
// compiler inlines them as it did when the engine was one file (as Engine members,
// external, it did not: up to 8 % more instructions in bench/line_diff_bench).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "diffstat/line_diff.h"

namespace quorvix::diffstat {

// ---- entry points for tests ----

// The merge clean-up alone, on runs that turn `old_lines` into `new_lines` (only
// their ops and line counts are read). Returns false, leaving `runs` untouched, when
// they do not.
bool CleanupMergeLineRuns(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines,
                          std::vector<LineRun>& runs);

// Makes the bisection of `differ` take one diagonal at a time even where the processor
// could take eight (same results; to compare the two).
void UsePlainSteps(LineDiffer& differ);

namespace linediff {

using Clock = std::chrono::steady_clock;
// Each distinct line becomes one of these; the algorithm only ever compares them.
using Id = int32_t;

// Lengths, positions and ids are 32-bit, which keeps the bisection's arrays small.
// Past this many lines on both sides together (a gigabyte of text at the least) the
// contents are reported as one deleted and one inserted run.
constexpr size_t kMaxLines = static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2;

// A run under construction. Its text is implied: runs always form an edit script of
// the two line sequences, so a run's lines are those at (a, b), read from the old side
// for deletions and equalities and from the new side for insertions.
struct Item {
  LineOp op;
  int32_t len;
  int32_t a = 0;
  int32_t b = 0;
};

// ---- lines (line_intern.cpp) ----

void AppendLines(std::string_view text, std::vector<std::string_view>& lines);
void SplitLines(std::string_view text, std::vector<std::string_view>& lines);
// Newline bytes in [p, end).
size_t CountNewlines(const char* p, const char* end);
int64_t CountLines(std::string_view text);

// ---- common lines on the bytes (line_search.cpp) ----

// Where the whole lines that two different texts begin with end: after the last
// newline of their common bytes. The line after it differs, as one text ends inside
// it or the two differ within it.
size_t CommonHeadBytes(std::string_view a, std::string_view b);
// Bytes of the whole lines that two different texts end with.
size_t CommonTailBytes(std::string_view a, std::string_view b);

// Units (ids or lines) that both sequences begin with; the search and the clean-up
// both use it in their loops.
template <typename T>
inline int32_t CommonPrefix(const T* x, int32_t nx, const T* y, int32_t ny) {
  const int32_t n = std::min(nx, ny);
  int32_t i = 0;
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

// Units that both sequences end with.
template <typename T>
inline int32_t CommonSuffix(const T* x, int32_t nx, const T* y, int32_t ny) {
  const int32_t n = std::min(nx, ny);
  int32_t i = 0;
  while (i < n && x[nx - 1 - i] == y[ny - 1 - i]) ++i;
  return i;
}

// ---- the engine ----

struct HalfMatch {
  int32_t old_head;  // lines of the old side before the common middle
  int32_t new_head;
  int32_t common;
};

// One difference at a time, keeping its buffers for the next. Its member functions
// are defined in the file of their concept, named beside each group.
struct Engine {
  explicit Engine(LineDiffOptions opts) : options(std::move(opts)) {}

  LineDiffOptions options;
  bool use_vector_steps = true;  // may the bisection take eight diagonals at a time
  bool half_match = true;
  bool has_deadline = false;
  Clock::time_point deadline;

  // The steps this difference may take and has taken (line_diff.h). Once they are
  // spent the algorithm's work stops, and the pair is counted again by Cheap().
  int64_t budget = 0;
  int64_t spent = 0;
  bool over_budget = false;
  // Adds `steps`; false once the budget is spent.
  bool Charge(int64_t steps) {
    spent += steps;
    if (spent > budget) over_budget = true;
    return !over_budget;
  }

  // The lines that were split: all of them, or those between the common first and
  // last lines, whose count is line_offset.
  std::vector<std::string_view> old_lines;
  std::vector<std::string_view> new_lines;
  int32_t line_offset = 0;
  std::vector<std::string_view> scratch;
  size_t old_total = 0;  // lines of each text
  size_t new_total = 0;
  const std::string_view* la = nullptr;
  const std::string_view* lb = nullptr;
  // Ids by line index; only lines between the common prefix and suffix get one.
  std::vector<Id> ida;
  std::vector<Id> idb;

  struct Slot {
    uint32_t tag;
    Id id;  // -1: free
  };
  std::vector<Slot> table;
  std::vector<std::string_view> distinct;
  std::vector<uint32_t> mark;
  uint32_t mark_gen = 0;

  // The run list; every DiffMain appends its own part and cleans up only that part.
  std::vector<Item> out;
  std::vector<Item> in;
  // Identical contents need no lines; contents too large for 32-bit positions are
  // reported whole.
  enum class Shape { Items, Identical, Oversized } shape = Shape::Items;
  std::string_view identical;

  std::vector<int32_t> v1;
  std::vector<int32_t> v2;
  std::vector<Id> zbuf;
  std::vector<int32_t> z;
  std::vector<int32_t> kmp;
  std::vector<std::pair<int32_t, int32_t>> seeds;

  // ---- entry, clock and results (line_diff.cpp) ----

  void Run(std::string_view old_text, std::string_view new_text);
  // The split lines preceded by those of `head` and followed by those of `tail`.
  void WithAllLines(std::string_view head, std::string_view tail, std::vector<std::string_view>& lines);
  void StartClock();
  Clock::time_point Now() const { return options.clock ? options.clock() : Clock::now(); }
  bool DeadlinePassed() const { return has_deadline && Now() > deadline; }
  LineDiffStats Stats() const;
  void FillRuns(std::vector<LineRun>& runs) const;

  // ---- ids (line_intern.cpp) ----

  // Ids for old lines [a0, a0 + n) and new lines [b0, b0 + m).
  void MapIds(int32_t a0, int32_t n, int32_t b0, int32_t m);

  // ---- diff-match-patch (line_search.cpp) ----

  void DiffMain(int32_t a0, int32_t n, int32_t b0, int32_t m);
  // The two sides have no common first or last line here.
  void Compute(int32_t a0, int32_t n, int32_t b0, int32_t m);
  int32_t IndexOf(const Id* text, int32_t n, const Id* pat, int32_t k);
  int32_t IndexOfKmp(const Id* text, int32_t n, const Id* pat, int32_t k);
  bool ShareALine(int32_t a0, int32_t n, int32_t b0, int32_t m);
  std::optional<HalfMatch> FindHalfMatch(int32_t a0, int32_t n, int32_t b0, int32_t m);
  std::optional<HalfMatch> HalfMatchAt(const Id* lt, int32_t ll, const Id* st, int32_t sl, int32_t i);

  // ---- bisection (line_bisect.cpp) ----

  void Bisect(int32_t a0, int32_t n, int32_t b0, int32_t m);
  template <bool kFront>
  void BisectPlain(int32_t a0, int32_t n, int32_t b0, int32_t m);
  void BisectSplit(int32_t a0, int32_t n, int32_t b0, int32_t m, int32_t x, int32_t y);

  // ---- past the budget (line_budget.cpp) ----

  // The edit script of old lines [a0, a0 + n) and new lines [b0, b0 + m), appended to
  // out: the lines of one side in order within the other's when they are (only
  // insertions or only deletions, exact), else a bisection bounded per split.
  void Cheap(int32_t a0, int32_t n, int32_t b0, int32_t m);
  bool Embed(int32_t a0, int32_t n, int32_t b0, int32_t m);
  void BoundedBisect(int32_t a0, int32_t n, int32_t b0, int32_t m);
  std::pair<int32_t, int32_t> BoundedSplit(const Id* x, int32_t n, const Id* y, int32_t m);
  // A part still to compare, or an item to append (`op` with `n` lines).
  struct Pending {
    bool compare;
    LineOp op;
    int32_t a0, n, b0, m;
  };
  std::vector<Pending> pending;

  // ---- merge clean-up (line_cleanup.cpp) ----

  // Test entry: the clean-up alone on a given script.
  void Cleanup(std::span<const std::string_view> old_side, std::span<const std::string_view> new_side,
               const std::vector<LineRun>& script);
  // out[start..], an edit script from old line a0 and new line b0, is reordered and
  // merged until it no longer changes.
  void CleanupMerge(size_t start, int32_t a0, int32_t b0);
};

}  // namespace linediff
}  // namespace quorvix::diffstat
