// Myers' bisection: the middle snake, walked from both ends at once, one diagonal at a
// time, or eight at a time through line_bisect_avx2.h where the processor can.

#include "diffstat/line_bisect_avx2.h"
#include "diffstat/line_diff_internal.h"

namespace quorvix::diffstat::linediff {
namespace {

// Diagonals that a direction visits on step d, from -d + start to d - end by two:
// counted before the step, the same whichever loop takes it.
int64_t Diagonals(int32_t d, int32_t start, int32_t end) {
  const int64_t span = int64_t{d} - end - (int64_t{start} - d);
  return span < 0 ? 0 : span / 2 + 1;
}

}  // namespace

// The same walk as BisectEight's (below), one diagonal at a time, diagonal k at f[k] and r[k].
template <bool kFront>
void Engine::BisectPlain(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  const Id* const t1 = ida.data() + a0;
  const Id* const t2 = idb.data() + b0;
  const int32_t max_d = (n + m + 1) / 2;
  const int32_t v_offset = max_d;
  const int32_t v_length = 2 * max_d;
  // One spare cell past the end: the step on diagonal d reads d + 1, never written.
  v1.assign(static_cast<size_t>(v_length + 1), -1);
  v2.assign(static_cast<size_t>(v_length + 1), -1);
  int32_t* const f = v1.data() + v_offset;
  int32_t* const r = v2.data() + v_offset;
  f[1] = 0;
  r[1] = 0;
  const int32_t delta = n - m;
  int32_t k1start = 0;
  int32_t k1end = 0;
  int32_t k2start = 0;
  int32_t k2end = 0;
  for (int32_t d = 0; d < max_d; ++d) {
    if (DeadlinePassed() || !Charge(Diagonals(d, k1start, k1end) + Diagonals(d, k2start, k2end))) break;
    int64_t slid = 0;
    for (int32_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      const int32_t from_above = f[k1 + 1];
      int32_t x1 = k1 == -d ? from_above : std::max(from_above, f[k1 - 1] + 1);
      int32_t y1 = x1 - k1;
      const int32_t x_start = x1;
      while (x1 < n && y1 < m && t1[x1] == t2[y1]) {
        ++x1;
        ++y1;
      }
      slid += x1 - x_start;
      f[k1] = x1;
      if (x1 > n) {
        k1end += 2;
      } else if (y1 > m) {
        k1start += 2;
      } else if constexpr (kFront) {
        const int32_t k2 = delta - k1;
        if (k2 >= -max_d && k2 < max_d && r[k2] != -1 && x1 >= n - r[k2]) {
          BisectSplit(a0, n, b0, m, x1, y1);
          return;
        }
      }
    }
    for (int32_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      const int32_t from_above = r[k2 + 1];
      int32_t x2 = k2 == -d ? from_above : std::max(from_above, r[k2 - 1] + 1);
      int32_t y2 = x2 - k2;
      const int32_t x_start = x2;
      while (x2 < n && y2 < m && t1[n - x2 - 1] == t2[m - y2 - 1]) {
        ++x2;
        ++y2;
      }
      slid += x2 - x_start;
      r[k2] = x2;
      if (x2 > n) {
        k2end += 2;
      } else if (y2 > m) {
        k2start += 2;
      } else if constexpr (!kFront) {
        const int32_t k1 = delta - k2;
        if (k1 >= -max_d && k1 < max_d && f[k1] != -1 && f[k1] >= n - x2) {
          BisectSplit(a0, n, b0, m, f[k1], f[k1] - k1);
          return;
        }
      }
    }
    Charge(slid);
  }
  out.push_back({LineOp::Delete, n});
  out.push_back({LineOp::Insert, m});
}

namespace {

// The direction that looks for the meeting is fixed per call so that the inner
// loops stay small; they are most of the time spent on large rewritten files. A free
// function, as the target attribute that lets the step be inlined into it is one that
// the engine's declaration (built for any processor) cannot carry.
template <bool kFront>
QUORVIX_VECTOR_LOOP void BisectEight(Engine& e, int32_t a0, int32_t n, int32_t b0, int32_t m) {
  const Id* const t1 = e.ida.data() + a0;
  const Id* const t2 = e.idb.data() + b0;
  const int32_t max_d = (n + m + 1) / 2;
  // Diagonal k of a direction is at (k + bias) >> 1 of the array of k's parity; the
  // arrays hold diagonals -max_d - 2 to max_d + 2 (a step on diagonal d reads d + 1,
  // never written, so still -1). Unreached diagonals hold -1.
  const int32_t bias = max_d + 2 + (max_d & 1);
  const auto cells = static_cast<size_t>(((2 * max_d + 5) >> 1) + 2);
  e.v1.assign(2 * cells, -1);
  e.v2.assign(2 * cells, -1);
  int32_t* const f[2] = {e.v1.data(), e.v1.data() + cells};  // forward, by parity of k1 = x - y
  int32_t* const r[2] = {e.v2.data(), e.v2.data() + cells};  // reverse, by parity of k2
  auto cell = [bias](int32_t* const* v, int32_t k) -> int32_t& { return v[k & 1][(k + bias) >> 1]; };
  cell(f, 1) = 0;
  cell(r, 1) = 0;
  const int32_t delta = n - m;
  int32_t k1start = 0;
  int32_t k1end = 0;
  int32_t k2start = 0;
  int32_t k2end = 0;
  for (int32_t d = 0; d < max_d; ++d) {
    if (e.DeadlinePassed() || !e.Charge(Diagonals(d, k1start, k1end) + Diagonals(d, k2start, k2end))) break;
    int64_t slid = 0;  // the lines the paths slid over on this d's diagonals
    const int odd = d & 1;
    // One forward step on diagonal k1; true when the paths met.
    auto forward = [&](int32_t k1) {
      // Further along of the two neighbouring diagonals: when f[k1 - 1] < f[k1 + 1]
      // the maximum is f[k1 + 1], else f[k1 - 1] + 1. Only -d needs its own case.
      const int32_t from_above = cell(f, k1 + 1);
      int32_t x1 = k1 == -d ? from_above : std::max(from_above, cell(f, k1 - 1) + 1);
      int32_t y1 = x1 - k1;
      const int32_t x_start = x1;
      while (x1 < n && y1 < m && t1[x1] == t2[y1]) {
        ++x1;
        ++y1;
      }
      slid += x1 - x_start;
      cell(f, k1) = x1;
      if (x1 > n) {
        k1end += 2;  // off the right edge
      } else if (y1 > m) {
        k1start += 2;  // off the bottom edge
      } else if constexpr (kFront) {
        const int32_t k2 = delta - k1;
        if (k2 >= -max_d && k2 < max_d && cell(r, k2) != -1 && x1 >= n - cell(r, k2)) {
          e.BisectSplit(a0, n, b0, m, x1, y1);
          return true;
        }
      }
      return false;
    };
    auto reverse = [&](int32_t k2) {
      const int32_t from_above = cell(r, k2 + 1);
      int32_t x2 = k2 == -d ? from_above : std::max(from_above, cell(r, k2 - 1) + 1);
      int32_t y2 = x2 - k2;
      const int32_t x_start = x2;
      while (x2 < n && y2 < m && t1[n - x2 - 1] == t2[m - y2 - 1]) {
        ++x2;
        ++y2;
      }
      slid += x2 - x_start;
      cell(r, k2) = x2;
      if (x2 > n) {
        k2end += 2;  // off the left edge
      } else if (y2 > m) {
        k2start += 2;  // off the top edge
      } else if constexpr (!kFront) {
        const int32_t k1 = delta - k2;
        if (k1 >= -max_d && k1 < max_d && cell(f, k1) != -1 && cell(f, k1) >= n - x2) {
          const int32_t x1 = cell(f, k1);
          e.BisectSplit(a0, n, b0, m, x1, x1 - k1);
          return true;
        }
      }
      return false;
    };
    // Eight diagonals at a time where the machine can, none of them -d; a group in
    // which one leaves the graph is done one by one, as it changes the range.
    for (int32_t k1 = -d + k1start; k1 <= d - k1end;) {
#ifdef QUORVIX_VECTOR_STEPS
      if (k1 != -d && k1 + 14 <= d - k1end) {
        const StepResult step = StepEight<false, kFront>(f[1 - odd], f[odd], r[(delta - d) & 1], bias, k1, t1, t2, n, m,
                                                         delta, max_d, slid);
        if (step.lane == -2) {
          k1 += 16;
          continue;
        }
        if (step.lane >= 0) {
          e.BisectSplit(a0, n, b0, m, step.x, step.y);
          return;
        }
        for (int32_t stop = k1 + 16; k1 < stop && k1 <= d - k1end; k1 += 2) {
          if (forward(k1)) return;
        }
        continue;
      }
#endif
      if (forward(k1)) return;
      k1 += 2;
    }
    for (int32_t k2 = -d + k2start; k2 <= d - k2end;) {
#ifdef QUORVIX_VECTOR_STEPS
      if (k2 != -d && k2 + 14 <= d - k2end) {
        const StepResult step = StepEight<true, !kFront>(r[1 - odd], r[odd], f[(delta - d) & 1], bias, k2, t1, t2, n, m,
                                                         delta, max_d, slid);
        if (step.lane == -2) {
          k2 += 16;
          continue;
        }
        if (step.lane >= 0) {
          e.BisectSplit(a0, n, b0, m, step.x, step.y);
          return;
        }
        for (int32_t stop = k2 + 16; k2 < stop && k2 <= d - k2end; k2 += 2) {
          if (reverse(k2)) return;
        }
        continue;
      }
#endif
      if (reverse(k2)) return;
      k2 += 2;
    }
    e.Charge(slid);
  }
  // Out of time or budget, or nothing in common at all.
  e.out.push_back({LineOp::Delete, n});
  e.out.push_back({LineOp::Insert, m});
}

}  // namespace

// Myers' middle snake, walked from both ends at once; the problem is split where the
// paths meet.
void Engine::Bisect(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  // With an odd total the forward path meets the reverse one, else the other way.
  // The steps on eight diagonals need the diagonals split by parity, which slows the
  // one-by-one loop by a third: without them, the loop on one array per direction.
  const bool front = (n - m) % 2 != 0;
  if (use_vector_steps && HasVectorSteps()) {
    front ? BisectEight<true>(*this, a0, n, b0, m) : BisectEight<false>(*this, a0, n, b0, m);
  } else {
    front ? BisectPlain<true>(a0, n, b0, m) : BisectPlain<false>(a0, n, b0, m);
  }
}

void Engine::BisectSplit(int32_t a0, int32_t n, int32_t b0, int32_t m, int32_t x, int32_t y) {
  DiffMain(a0, x, b0, y);
  DiffMain(a0 + x, n - x, b0 + y, m - y);
}

}  // namespace quorvix::diffstat::linediff
