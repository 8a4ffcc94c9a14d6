// The count of a pair whose difference would cost more than its budget of steps: the
// insertions or deletions alone when one side's lines occur in order within the
// other's, else a bisection bounded on each split, as git's diff does past its cost
// limit. Both take time proportional to the lines (the second times the bound).

#include <cmath>

#include "diffstat/line_diff_internal.h"

namespace quorvix::diffstat::linediff {

void Engine::Cheap(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  if (Embed(a0, n, b0, m)) return;
  BoundedBisect(a0, n, b0, m);
}

// Matches each line of the shorter side with the first equal line of the longer side
// after the last match. When every line finds one, the other lines of the longer side
// are the whole difference, and appends its script; else appends nothing.
bool Engine::Embed(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  const bool old_longer = n > m;
  const Id* const shorter = old_longer ? idb.data() + b0 : ida.data() + a0;
  const Id* const longer = old_longer ? ida.data() + a0 : idb.data() + b0;
  const int32_t sl = old_longer ? m : n;
  const int32_t ll = old_longer ? n : m;
  int32_t j = 0;
  for (int32_t i = 0; i < sl; ++i, ++j) {
    while (j < ll && longer[j] != shorter[i]) ++j;
    if (j == ll) return false;
  }
  const LineOp edit = old_longer ? LineOp::Delete : LineOp::Insert;
  j = 0;
  for (int32_t i = 0; i < sl;) {
    const int32_t from = j;
    while (longer[j] != shorter[i]) ++j;
    if (j != from) out.push_back({edit, j - from});
    const int32_t first = i;
    while (i < sl && j < ll && longer[j] == shorter[i]) ++i, ++j;
    out.push_back({LineOp::Equal, i - first});
  }
  if (j != ll) out.push_back({edit, ll - j});
  return true;
}

// Myers' bisection whose paths go at most `limit` steps from each end: where they have
// not met by then, the problem is split at the point furthest from its ends that either
// path reached. The parts are kept on a stack, not in the call stack.
void Engine::BoundedBisect(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  pending.clear();
  pending.push_back({true, LineOp::Equal, a0, n, b0, m});
  while (!pending.empty()) {
    const Pending part = pending.back();
    pending.pop_back();
    if (!part.compare) {
      out.push_back({part.op, part.n});
      continue;
    }
    const Id* const x = ida.data() + part.a0;
    const Id* const y = idb.data() + part.b0;
    const int32_t p = CommonPrefix(x, part.n, y, part.m);
    const int32_t s = CommonSuffix(x + p, part.n - p, y + p, part.m - p);
    const int32_t n1 = part.n - p - s;
    const int32_t m1 = part.m - p - s;
    // Pushed last to first.
    if (s != 0) pending.push_back({false, LineOp::Equal, 0, s, 0, 0});
    if (n1 == 0 || m1 == 0) {
      if (m1 != 0) pending.push_back({false, LineOp::Insert, 0, m1, 0, 0});
      if (n1 != 0) pending.push_back({false, LineOp::Delete, 0, n1, 0, 0});
    } else {
      const auto [sx, sy] = BoundedSplit(x + p, n1, y + p, m1);
      if (sx + sy == 0 || (sx == n1 && sy == m1)) {
        pending.push_back({false, LineOp::Insert, 0, m1, 0, 0});
        pending.push_back({false, LineOp::Delete, 0, n1, 0, 0});
      } else {
        pending.push_back({true, LineOp::Equal, part.a0 + p + sx, n1 - sx, part.b0 + p + sy, m1 - sy});
        pending.push_back({true, LineOp::Equal, part.a0 + p, sx, part.b0 + p, sy});
      }
    }
    if (p != 0) pending.push_back({false, LineOp::Equal, 0, p, 0, 0});
  }
}

// Where to split x[0, n) and y[0, m), which differ in their first and in their last
// lines: the middle snake when the paths meet within the bound, else the furthest point.
std::pair<int32_t, int32_t> Engine::BoundedSplit(const Id* x, int32_t n, const Id* y, int32_t m) {
  // git's bound: the square root of the diagonals, at least 256.
  const auto root = static_cast<int32_t>(std::sqrt(static_cast<double>(n) + m + 3));
  const int32_t limit = std::max<int32_t>(256, root);
  const int32_t max_d = std::min<int32_t>((n + m + 1) / 2, limit);
  const int32_t offset = max_d + 1;
  v1.assign(static_cast<size_t>(2 * max_d + 3), -1);
  v2.assign(static_cast<size_t>(2 * max_d + 3), -1);
  int32_t* const f = v1.data() + offset;
  int32_t* const r = v2.data() + offset;
  f[1] = 0;
  r[1] = 0;
  const int32_t delta = n - m;
  const bool front = delta % 2 != 0;
  auto reached = [&](int32_t k, int32_t x_at) { return x_at >= 0 && x_at <= n && x_at - k >= 0 && x_at - k <= m; };
  int32_t d = 0;
  for (; d < max_d; ++d) {
    for (int32_t k1 = -d; k1 <= d; k1 += 2) {
      int32_t x1 = k1 == -d || (k1 != d && f[k1 - 1] < f[k1 + 1]) ? f[k1 + 1] : f[k1 - 1] + 1;
      int32_t y1 = x1 - k1;
      if (x1 > n || y1 > m || y1 < 0) {
        f[k1] = x1;
        continue;
      }
      while (x1 < n && y1 < m && x[x1] == y[y1]) ++x1, ++y1;
      f[k1] = x1;
      const int32_t k2 = delta - k1;
      if (front && k2 >= -d && k2 <= d && r[k2] != -1 && x1 >= n - r[k2]) return {x1, y1};
    }
    for (int32_t k2 = -d; k2 <= d; k2 += 2) {
      int32_t x2 = k2 == -d || (k2 != d && r[k2 - 1] < r[k2 + 1]) ? r[k2 + 1] : r[k2 - 1] + 1;
      int32_t y2 = x2 - k2;
      if (x2 > n || y2 > m || y2 < 0) {
        r[k2] = x2;
        continue;
      }
      while (x2 < n && y2 < m && x[n - x2 - 1] == y[m - y2 - 1]) ++x2, ++y2;
      r[k2] = x2;
      const int32_t k1 = delta - k2;
      if (!front && k1 >= -d && k1 <= d && f[k1] != -1 && reached(k1, f[k1]) && f[k1] >= n - x2) {
        return {f[k1], f[k1] - k1};
      }
    }
  }
  // Not met within the bound: the reached point that leaves the least to compare.
  int64_t best = -1;
  std::pair<int32_t, int32_t> at{0, 0};
  for (int32_t k = -d + 1; k <= d - 1; ++k) {
    if (f[k] != -1 && reached(k, f[k]) && int64_t{f[k]} * 2 - k > best) {
      best = int64_t{f[k]} * 2 - k;
      at = {f[k], f[k] - k};
    }
  }
  for (int32_t k = -d + 1; k <= d - 1; ++k) {
    if (r[k] != -1 && reached(k, r[k]) && int64_t{r[k]} * 2 - k > best) {
      best = int64_t{r[k]} * 2 - k;
      at = {n - r[k], m - (r[k] - k)};
    }
  }
  return at;
}

}  // namespace quorvix::diffstat::linediff
