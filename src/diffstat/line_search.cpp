// diff-match-patch's recursion on line ids: the common prefix and suffix, the
// shortcuts (one side inside the other, sides without a common line), half-match; what
// is left goes to the bisection. Also the common whole lines of two texts on their bytes.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "diffstat/line_diff_internal.h"

namespace quorvix::diffstat::linediff {
namespace {

constexpr Id kSeparator = -1;

// Bytes that both texts begin with: equal blocks skipped with memcmp, the first
// differing byte found eight at a time.
size_t CommonPrefixBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  constexpr size_t kBlock = 256;
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Bytes that both texts end with, likewise.
size_t CommonSuffixBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const char* ea = a.data() + a.size();
  const char* eb = b.data() + b.size();
  constexpr size_t kBlock = 256;
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(ea - i - kBlock, eb - i - kBlock, kBlock) == 0) i += kBlock;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, ea - i - 8, 8);
      std::memcpy(&y, eb - i - 8, 8);
      if (x != y) return i + static_cast<size_t>(std::countl_zero(x ^ y)) / 8;
    }
  }
  while (i < n && ea[-1 - static_cast<std::ptrdiff_t>(i)] == eb[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
}

// z[k] = length of the longest common prefix of s and s[k..].
void ZFunction(const std::vector<Id>& s, std::vector<int32_t>& z) {
  const auto n = static_cast<int32_t>(s.size());
  z.assign(static_cast<size_t>(n), 0);
  if (n == 0) return;
  z[0] = n;
  int32_t l = 0;
  int32_t r = 0;
  for (int32_t k = 1; k < n; ++k) {
    int32_t len = k < r ? std::min(r - k, z[static_cast<size_t>(k - l)]) : 0;
    while (k + len < n && s[static_cast<size_t>(len)] == s[static_cast<size_t>(k + len)]) ++len;
    z[static_cast<size_t>(k)] = len;
    if (k + len > r) {
      l = k;
      r = k + len;
    }
  }
}

constexpr uint64_t kHashBase = 0x9E3779B97F4A7C15ULL;

// First position of `pat` in `text`: a rolling hash finds the candidates, each checked
// line by line. -1: none. -2: too many candidates failed their check (contents built
// to collide); the caller then takes a way that is linear whatever the input.
int32_t FindByHash(const Id* text, int32_t n, const Id* pat, int32_t k) {
  constexpr int kMaxFalseHits = 8;
  if (k > n) return -1;
  uint64_t want = 0;
  uint64_t have = 0;
  uint64_t top = 1;  // kHashBase^k, to take the line leaving the window out
  for (int32_t q = 0; q < k; ++q) {
    want = want * kHashBase + static_cast<uint64_t>(pat[q]);
    have = have * kHashBase + static_cast<uint64_t>(text[q]);
    top *= kHashBase;
  }
  int false_hits = 0;
  for (int32_t i = 0;; ++i) {
    if (have == want) {
      if (std::equal(pat, pat + k, text + i)) return i;
      if (++false_hits > kMaxFalseHits) return -2;
    }
    if (i + k >= n) return -1;
    have = have * kHashBase + static_cast<uint64_t>(text[i + k]) - top * static_cast<uint64_t>(text[i]);
  }
}

// Positions in `text` where the rolling hash of `pat` matches, unchecked: up to
// hits.size() of them, or hits.size() + 1 to say there are more.
template <size_t N>
int HashHits(const Id* text, int32_t n, const Id* pat, int32_t k, std::array<int32_t, N>& hits) {
  if (k > n) return 0;
  uint64_t want = 0;
  uint64_t have = 0;
  uint64_t top = 1;
  for (int32_t q = 0; q < k; ++q) {
    want = want * kHashBase + static_cast<uint64_t>(pat[q]);
    have = have * kHashBase + static_cast<uint64_t>(text[q]);
    top *= kHashBase;
  }
  int count = 0;
  for (int32_t i = 0;; ++i) {
    if (have == want) {
      if (count == static_cast<int>(N)) return count + 1;
      hits[static_cast<size_t>(count++)] = i;
    }
    if (i + k >= n) return count;
    have = have * kHashBase + static_cast<uint64_t>(text[i + k]) - top * static_cast<uint64_t>(text[i]);
  }
}

}  // namespace

size_t CommonHeadBytes(std::string_view a, std::string_view b) {
  const size_t same = CommonPrefixBytes(a, b);
  // The last line feed of the common bytes, a short way back from their end.
  const size_t nl = same == 0 ? std::string_view::npos : a.rfind('\n', same - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Those lines start where both texts start a line inside their common bytes.
size_t CommonTailBytes(std::string_view a, std::string_view b) {
  const size_t same = CommonSuffixBytes(a, b);
  if (same == 0) return 0;  // an absent content has no data pointer at all
  const size_t qa = a.size() - same;
  const size_t qb = b.size() - same;
  if ((qa == 0 || a[qa - 1] == '\n') && (qb == 0 || b[qb - 1] == '\n')) return same;
  // Past the first byte the common bytes start a line in both texts alike.
  const void* nl = std::memchr(a.data() + qa, '\n', same);
  return nl == nullptr ? 0 : a.size() - (static_cast<size_t>(static_cast<const char*>(nl) - a.data()) + 1);
}

void Engine::DiffMain(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  // Past the budget the rest is not compared (Run counts the pair again); any edit
  // script of the right lengths will do until then.
  if (over_budget) {
    if (n != 0) out.push_back({LineOp::Delete, n});
    if (m != 0) out.push_back({LineOp::Insert, m});
    return;
  }
  const Id* x = ida.data() + a0;
  const Id* y = idb.data() + b0;
  if (n == m && std::equal(x, x + n, y)) {
    if (n != 0) out.push_back({LineOp::Equal, n});
    return;
  }
  const size_t start = out.size();
  const int32_t p = CommonPrefix(x, n, y, m);
  const int32_t s = CommonSuffix(x + p, n - p, y + p, m - p);
  if (p != 0) out.push_back({LineOp::Equal, p});
  Compute(a0 + p, n - p - s, b0 + p, m - p - s);
  if (s != 0) out.push_back({LineOp::Equal, s});
  CleanupMerge(start, a0, b0);
}

// The two sides have no common first or last line here.
void Engine::Compute(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  if (n == 0) {
    out.push_back({LineOp::Insert, m});
    return;
  }
  if (m == 0) {
    out.push_back({LineOp::Delete, n});
    return;
  }
  // The scans below read each line of both sides a few times.
  if (!Charge(int64_t{n} + m)) {
    out.push_back({LineOp::Delete, n});
    out.push_back({LineOp::Insert, m});
    return;
  }
  const bool old_longer = n > m;
  const Id* lt = old_longer ? ida.data() + a0 : idb.data() + b0;
  const Id* st = old_longer ? idb.data() + b0 : ida.data() + a0;
  const int32_t ll = old_longer ? n : m;
  const int32_t sl = old_longer ? m : n;
  if (const int32_t i = IndexOf(lt, ll, st, sl); i >= 0) {
    const LineOp op = old_longer ? LineOp::Delete : LineOp::Insert;
    out.push_back({op, i});
    out.push_back({LineOp::Equal, sl});
    out.push_back({op, ll - i - sl});
    return;
  }
  // One line that is not in the other side cannot be equal to anything. Sides with
  // no line in common end the same way whatever path the algorithm would take: its
  // clean-up merges any sequence of bare edits into one deletion and one insertion.
  if (sl == 1 || !ShareALine(a0, n, b0, m)) {
    out.push_back({LineOp::Delete, n});
    out.push_back({LineOp::Insert, m});
    return;
  }
  if (half_match) {
    if (const std::optional<HalfMatch> hm = FindHalfMatch(a0, n, b0, m)) {
      DiffMain(a0, hm->old_head, b0, hm->new_head);
      out.push_back({LineOp::Equal, hm->common});
      const int32_t a1 = a0 + hm->old_head + hm->common;
      const int32_t b1 = b0 + hm->new_head + hm->common;
      DiffMain(a1, n - (a1 - a0), b1, m - (b1 - b0));
      return;
    }
  }
  Bisect(a0, n, b0, m);
}

int32_t Engine::IndexOf(const Id* text, int32_t n, const Id* pat, int32_t k) {
  const int32_t found = FindByHash(text, n, pat, k);
  return found != -2 ? found : IndexOfKmp(text, n, pat, k);
}

// Knuth-Morris-Pratt: repetitive lines such as blank ones cannot make it quadratic.
int32_t Engine::IndexOfKmp(const Id* text, int32_t n, const Id* pat, int32_t k) {
  kmp.assign(static_cast<size_t>(k), 0);
  for (int32_t q = 1, len = 0; q < k; ++q) {
    while (len > 0 && pat[q] != pat[len]) len = kmp[static_cast<size_t>(len - 1)];
    if (pat[q] == pat[len]) ++len;
    kmp[static_cast<size_t>(q)] = len;
  }
  for (int32_t i = 0, matched = 0; i < n; ++i) {
    while (matched > 0 && text[i] != pat[matched]) matched = kmp[static_cast<size_t>(matched - 1)];
    if (text[i] == pat[matched]) ++matched;
    if (matched == k) return i - k + 1;
  }
  return -1;
}

bool Engine::ShareALine(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  if (++mark_gen == 0) {
    std::fill(mark.begin(), mark.end(), 0);
    mark_gen = 1;
  }
  for (int32_t i = a0; i < a0 + n; ++i) mark[static_cast<size_t>(ida[static_cast<size_t>(i)])] = mark_gen;
  for (int32_t j = b0; j < b0 + m; ++j) {
    if (mark[static_cast<size_t>(idb[static_cast<size_t>(j)])] == mark_gen) return true;
  }
  return false;
}

// Does a run of lines at least half as long as the longer side occur in both? Seeds
// of a quarter of the longer side, taken at its second and third quarter.
std::optional<HalfMatch> Engine::FindHalfMatch(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  const bool old_longer = n > m;
  const Id* lt = old_longer ? ida.data() + a0 : idb.data() + b0;
  const Id* st = old_longer ? idb.data() + b0 : ida.data() + a0;
  const int32_t ll = old_longer ? n : m;
  const int32_t sl = old_longer ? m : n;
  if (ll < 4 || sl * 2 < ll) return std::nullopt;
  const std::optional<HalfMatch> hm1 = HalfMatchAt(lt, ll, st, sl, (ll + 3) / 4);
  const std::optional<HalfMatch> hm2 = HalfMatchAt(lt, ll, st, sl, (ll + 1) / 2);
  std::optional<HalfMatch> hm;
  if (!hm1 && !hm2) return std::nullopt;
  if (!hm2) {
    hm = hm1;
  } else if (!hm1) {
    hm = hm2;
  } else {
    hm = hm1->common > hm2->common ? hm1 : hm2;
  }
  // HalfMatchAt speaks of the longer side first.
  if (!old_longer) std::swap(hm->old_head, hm->new_head);
  return hm;
}

// The longest common run through the seed lt[i, i + ll/4), earliest in st on a tie.
std::optional<HalfMatch> Engine::HalfMatchAt(const Id* lt, int32_t ll, const Id* st, int32_t sl, int32_t i) {
  const int32_t seed = ll / 4;
  // Mostly the seed is nowhere in the other side, or in one or two places: then the
  // places where its rolling hash matches are measured directly.
  constexpr int kFewHits = 4;
  std::array<int32_t, kFewHits> hits{};
  const int count = HashHits(st, sl, lt + i, seed, hits);
  if (count == 0) return std::nullopt;
  if (count <= kFewHits) {
    int32_t best = 0;
    HalfMatch hm{};
    for (int h = 0; h < count; ++h) {
      const int32_t j = hits[static_cast<size_t>(h)];
      const int32_t pre = CommonPrefix(lt + i, ll - i, st + j, sl - j);
      if (pre < seed) continue;  // a hash collision
      const int32_t suf = CommonSuffix(lt, i, st, j);
      if (best < pre + suf) {
        best = pre + suf;
        hm = HalfMatch{i - suf, j - suf, best};
      }
    }
    if (best * 2 < ll) return std::nullopt;
    return hm;
  }
  // A seed found in many places (repetitive content): both common lengths of every
  // place come from Z-arrays, which keeps this linear.
  const int32_t tail = ll - i;
  // lt[i..] | st: z at tail + 1 + j is the common prefix of lt[i..] and st[j..].
  zbuf.resize(static_cast<size_t>(tail + 1 + sl));
  std::copy(lt + i, lt + ll, zbuf.begin());
  zbuf[static_cast<size_t>(tail)] = kSeparator;
  std::copy(st, st + sl, zbuf.begin() + tail + 1);
  ZFunction(zbuf, z);
  seeds.clear();
  for (int32_t j = 0; j + seed <= sl; ++j) {
    const int32_t pre = z[static_cast<size_t>(tail + 1 + j)];
    if (pre >= seed) seeds.emplace_back(j, pre);
  }
  if (seeds.empty()) return std::nullopt;
  // reverse(lt[..i)) | reverse(st): z at i + 1 + (sl - j) is the common suffix of
  // lt[..i) and st[..j).
  zbuf.resize(static_cast<size_t>(i + 1 + sl));
  std::reverse_copy(lt, lt + i, zbuf.begin());
  zbuf[static_cast<size_t>(i)] = kSeparator;
  std::reverse_copy(st, st + sl, zbuf.begin() + i + 1);
  ZFunction(zbuf, z);
  int32_t best = 0;
  HalfMatch hm{};
  for (const auto& [j, pre] : seeds) {
    const int32_t suf = j == 0 ? 0 : z[static_cast<size_t>(i + 1 + sl - j)];
    if (best < pre + suf) {
      best = pre + suf;
      hm = HalfMatch{i - suf, j - suf, best};
    }
  }
  if (best * 2 < ll) return std::nullopt;
  return hm;
}

}  // namespace quorvix::diffstat::linediff
