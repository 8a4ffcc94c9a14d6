// The line difference's top level, its results, and the calls of line_diff.h. The
// parts of the engine are in the files that line_diff_internal.h lists.

#include "diffstat/line_diff.h"

#include <algorithm>
#include <atomic>

#include "diffstat/line_diff_internal.h"
#include "support/per_thread.h"

namespace quorvix::diffstat {
namespace linediff {

void Engine::Run(std::string_view old_text, std::string_view new_text) {
  out.clear();
  shape = Shape::Items;
  line_offset = 0;
  spent = 0;
  over_budget = false;
  if (old_text == new_text) {
    shape = Shape::Identical;
    identical = old_text;
    return;
  }
  // The top level of DiffMain. The lines both texts begin and end with are found on
  // the bytes and only counted: in a large file with a few edits they are nearly all
  // of its lines, and only the lines in between are split and get an id.
  const size_t head = CommonHeadBytes(old_text, new_text);
  const std::string_view old_rest = old_text.substr(head);
  const std::string_view new_rest = new_text.substr(head);
  const size_t tail = CommonTailBytes(old_rest, new_rest);
  const size_t head_lines = CountNewlines(old_text.data(), old_text.data() + head);
  const auto tail_lines = static_cast<size_t>(CountLines(old_rest.substr(old_rest.size() - tail)));
  const std::string_view old_middle = old_rest.substr(0, old_rest.size() - tail);
  const std::string_view new_middle = new_rest.substr(0, new_rest.size() - tail);
  // Counted before anything is split: past the limit, the line lists would take
  // more memory than the contents themselves, many times over.
  old_total = head_lines + static_cast<size_t>(CountLines(old_middle)) + tail_lines;
  new_total = head_lines + static_cast<size_t>(CountLines(new_middle)) + tail_lines;
  if (old_total + new_total > kMaxLines) {
    shape = Shape::Oversized;
    return;
  }
  SplitLines(old_middle, old_lines);
  SplitLines(new_middle, new_lines);
  la = old_lines.data();
  lb = new_lines.data();
  const auto n = static_cast<int32_t>(old_lines.size());
  const auto m = static_cast<int32_t>(new_lines.size());
  const auto p = static_cast<int32_t>(head_lines);
  const auto s = static_cast<int32_t>(tail_lines);
  StartClock();
  budget = options.step_budget_base + options.step_budget_per_line * (int64_t{n} + m);
  if (n > 0 && m > 0) MapIds(0, n, 0, m);
  if (p != 0) out.push_back({LineOp::Equal, p});
  Compute(0, n, 0, m);
  if (over_budget) {
    // What the algorithm did before is dropped: the pair is counted one way only.
    out.resize(p != 0 ? 1 : 0);
    Cheap(0, n, 0, m);
  }
  if (s != 0) out.push_back({LineOp::Equal, s});

  // The clean-up compares an equality's lines only with an edit at least as long,
  // and an equality holding the first or last lines holds all of them. When no
  // edit can be that long, those lines are never read and stay unsplit; positions
  // are then counted from the first split line.
  int32_t deleted = 0;
  int32_t inserted = 0;
  for (const Item& it : out) {
    if (it.op == LineOp::Delete) deleted += it.len;
    if (it.op == LineOp::Insert) inserted += it.len;
  }
  const int32_t longest = std::max(deleted, inserted);
  if ((p != 0 && longest >= p) || (s != 0 && longest >= s)) {
    WithAllLines(old_text.substr(0, head), old_rest.substr(old_rest.size() - tail), old_lines);
    WithAllLines(new_text.substr(0, head), new_rest.substr(new_rest.size() - tail), new_lines);
    la = old_lines.data();
    lb = new_lines.data();
    CleanupMerge(0, 0, 0);
  } else {
    line_offset = p;
    CleanupMerge(0, -p, -p);
  }
}

// The split lines preceded by those of `head` and followed by those of `tail`.
void Engine::WithAllLines(std::string_view head, std::string_view tail, std::vector<std::string_view>& lines) {
  scratch.clear();
  AppendLines(head, scratch);
  scratch.insert(scratch.end(), lines.begin(), lines.end());
  AppendLines(tail, scratch);
  lines.swap(scratch);
}

void Engine::StartClock() {
  half_match = options.timeout > Clock::duration::zero();
  has_deadline = false;
  if (half_match) {
    const Clock::time_point now = Now();
    // A time-out too long to add to the clock is no time-out.
    has_deadline = options.timeout < Clock::time_point::max() - now;
    if (has_deadline) deadline = now + options.timeout;
  }
}

LineDiffStats Engine::Stats() const {
  LineDiffStats st;
  st.steps = spent;
  st.past_budget = over_budget;
  switch (shape) {
    case Shape::Identical: st.runs = identical.empty() ? 0 : 1; return st;
    case Shape::Oversized:
      st.deletions = static_cast<int64_t>(old_total);
      st.additions = static_cast<int64_t>(new_total);
      st.runs = (old_total == 0 ? 0 : 1) + (new_total == 0 ? 0 : 1);
      return st;
    case Shape::Items: break;
  }
  for (const Item& it : out) {
    if (it.op == LineOp::Insert) st.additions += it.len;
    if (it.op == LineOp::Delete) st.deletions += it.len;
  }
  st.runs = out.size();
  return st;
}

void Engine::FillRuns(std::vector<LineRun>& runs) const {
  runs.clear();
  switch (shape) {
    case Shape::Identical:
      if (!identical.empty()) runs.push_back({LineOp::Equal, static_cast<size_t>(CountLines(identical)), 0, 0});
      return;
    case Shape::Oversized:
      if (old_total != 0) runs.push_back({LineOp::Delete, old_total, 0, 0});
      if (new_total != 0) runs.push_back({LineOp::Insert, new_total, old_total, 0});
      return;
    case Shape::Items: break;
  }
  for (const Item& it : out) {
    runs.push_back({it.op, static_cast<size_t>(it.len), static_cast<size_t>(it.a + line_offset),
                    static_cast<size_t>(it.b + line_offset)});
  }
}

}  // namespace linediff

struct LineDiffer::Impl {
  explicit Impl(LineDiffOptions options) : engine(std::move(options)) {}
  linediff::Engine engine;
  std::vector<LineRun> runs;
};

LineDiffer::LineDiffer(LineDiffOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
LineDiffer::~LineDiffer() = default;
LineDiffer::LineDiffer(LineDiffer&&) noexcept = default;
LineDiffer& LineDiffer::operator=(LineDiffer&&) noexcept = default;

std::span<const LineRun> LineDiffer::Runs(std::string_view old_text, std::string_view new_text) {
  impl_->engine.Run(old_text, new_text);
  impl_->engine.FillRuns(impl_->runs);
  return impl_->runs;
}

LineDiffStats LineDiffer::Stats(std::string_view old_text, std::string_view new_text) {
  impl_->engine.Run(old_text, new_text);
  return impl_->engine.Stats();
}

std::vector<LineRun> DiffLineRuns(std::string_view old_text, std::string_view new_text,
                                  const LineDiffOptions& options) {
  LineDiffer differ(options);
  std::span<const LineRun> runs = differ.Runs(old_text, new_text);
  return {runs.begin(), runs.end()};
}

namespace {
std::atomic<uint64_t> pairs_past_budget{0};
}  // namespace

LineDiffStats DiffLineStats(std::string_view old_text, std::string_view new_text) {
  LineDiffStats st = PerThread<LineDiffer>().Stats(old_text, new_text);
  if (st.past_budget) pairs_past_budget.fetch_add(1, std::memory_order_relaxed);
  return st;
}

uint64_t PairsPastStepBudget() { return pairs_past_budget.load(std::memory_order_relaxed); }

void UsePlainSteps(LineDiffer& differ) { differ.impl_->engine.use_vector_steps = false; }

}  // namespace quorvix::diffstat
