#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorvix::diffstat {

// Line difference of two contents: diff-match-patch run on lines as units.
//
// A line runs up to and including a newline byte; a final piece without one is a
// line of its own, so "a" and "a\n" are different lines. The result is the list of
// runs that diff-match-patch produces (common prefix and suffix, its shortcuts,
// half-match, Myers' bisection, merge clean-up), and the counts follow it exactly,
// including where half-match settles for a longer edit than the shortest one.
//
// Its work is bounded per pair, in steps, so that the counts are the same on any
// machine however long the difference would take: each line that a step of the
// recursion scans (its containment test, shared-line test and half-match) is a step,
// and so is each diagonal that the bisection visits and each line its paths slide
// over. A pair allowed
//   kStepBudgetBase + kStepBudgetPerLine * (lines left after the common first and last lines)
// steps that needs more is counted by a cheaper method instead: when the lines of
// one side occur in order within the other's, the difference is those insertions or
// deletions alone (exact); otherwise Myers' bisection with a bound on each split, as
// git's own diff does past its cost limit, which gives an edit script close to the
// shortest one in time proportional to the lines times the bound.
inline constexpr int64_t kStepBudgetBase = int64_t{1} << 29;
inline constexpr int64_t kStepBudgetPerLine = 256;

enum class LineOp : uint8_t { Equal, Insert, Delete };

struct LineRun {
  LineOp op = LineOp::Equal;
  // Number of lines. An edit whose lines the merge clean-up moved entirely into the
  // equalities around it stays in the list with 0 lines, as the algorithm leaves it;
  // it counts nothing.
  size_t lines = 0;
  // Index of the run's first line in the old and in the new content (for an
  // insertion, the old line before which it goes; for a deletion, likewise in new).
  size_t old_begin = 0;
  size_t new_begin = 0;
  bool operator==(const LineRun&) const = default;
};

struct LineDiffStats {
  int64_t additions = 0;     // lines in inserted runs
  int64_t deletions = 0;     // lines in deleted runs
  size_t runs = 0;           // number of runs of the result; 0 only when both sides are empty
  int64_t steps = 0;         // the algorithm's steps, up to the first past the budget
  bool past_budget = false;  // counted by the cheaper method
};

struct LineDiffOptions {
  // Time allowed for one difference. When it has passed, bisection stops and what it
  // has not compared yet becomes one deleted run and one inserted run. Zero or less
  // means no limit and also turns half-match off, as the algorithm does.
  std::chrono::steady_clock::duration timeout = std::chrono::hours(1);
  // Clock that the deadline is read from; empty means std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The budget of steps (above); tests set others.
  int64_t step_budget_base = kStepBudgetBase;
  int64_t step_budget_per_line = kStepBudgetPerLine;
};

// Keeps its working buffers from one call to the next; one per thread.
class LineDiffer {
 public:
  explicit LineDiffer(LineDiffOptions options = {});
  ~LineDiffer();
  LineDiffer(LineDiffer&&) noexcept;
  LineDiffer& operator=(LineDiffer&&) noexcept;

  // The runs, in order; valid until the next call on this object.
  std::span<const LineRun> Runs(std::string_view old_text, std::string_view new_text);
  LineDiffStats Stats(std::string_view old_text, std::string_view new_text);

 private:
  friend void UsePlainSteps(LineDiffer& differ);  // for tests, in line_diff_internal.h
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::vector<LineRun> DiffLineRuns(std::string_view old_text, std::string_view new_text,
                                  const LineDiffOptions& options = {});

// Counts of the difference with the default options, on a per-thread LineDiffer.
LineDiffStats DiffLineStats(std::string_view old_text, std::string_view new_text);

// How many differences of DiffLineStats, in the whole process, were counted past
// their budget: for benchmarks, which report it.
uint64_t PairsPastStepBudget();

}  // namespace quorvix::diffstat
