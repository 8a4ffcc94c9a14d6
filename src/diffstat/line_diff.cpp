#include "diffstat/line_diff.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quorvix::diffstat {
namespace {

using Clock = std::chrono::steady_clock;
// Each distinct line becomes one of these; the algorithm only ever compares them.
using Id = int32_t;
constexpr Id kSeparator = -1;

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

void AppendLines(std::string_view text, std::vector<std::string_view>& lines) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    const char* stop = nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
    lines.emplace_back(p, static_cast<size_t>(stop - p));
    p = stop;
  }
}


// Newline bytes in [p, end). Counted in byte lanes, emptied before they can
// overflow, which the compiler turns into vector compares and subtractions.
size_t CountNewlines(const char* p, const char* end) {
  constexpr size_t kLanes = 32;
  constexpr size_t kMaxRounds = 255;
  size_t count = 0;
  while (static_cast<size_t>(end - p) >= kLanes) {
    const size_t rounds = std::min(kMaxRounds, static_cast<size_t>(end - p) / kLanes);
    uint8_t lanes[kLanes] = {};
    for (size_t r = 0; r < rounds; ++r, p += kLanes) {
      for (size_t l = 0; l < kLanes; ++l) lanes[l] = static_cast<uint8_t>(lanes[l] + (p[l] == '\n' ? 1 : 0));
    }
    for (uint8_t n : lanes) count += n;
  }
  for (; p < end; ++p) count += *p == '\n' ? 1 : 0;
  return count;
}

void SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
  lines.clear();
  AppendLines(text, lines);
}

int64_t CountLines(std::string_view text) {
  if (text.empty()) return 0;
  auto n = static_cast<int64_t>(CountNewlines(text.data(), text.data() + text.size()));
  return text.back() == '\n' ? n : n + 1;
}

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

// Where the whole lines that two different texts begin with end: after the last
// newline of their common bytes. The line after it differs, as one text ends inside
// it or the two differ within it.
size_t CommonHeadBytes(std::string_view a, std::string_view b) {
  const size_t same = CommonPrefixBytes(a, b);
  const void* nl = same == 0 ? nullptr : ::memrchr(a.data(), '\n', same);
  return nl == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(nl) - a.data()) + 1;
}

// Bytes of the whole lines that two different texts end with. Those lines start
// where both texts start a line inside their common bytes.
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

template <typename T>
int32_t CommonPrefix(const T* x, int32_t nx, const T* y, int32_t ny) {
  const int32_t n = std::min(nx, ny);
  int32_t i = 0;
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

template <typename T>
int32_t CommonSuffix(const T* x, int32_t nx, const T* y, int32_t ny) {
  const int32_t n = std::min(nx, ny);
  int32_t i = 0;
  while (i < n && x[nx - 1 - i] == y[ny - 1 - i]) ++i;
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

// ---- the bisection's step on eight diagonals at once ----
//
// The furthest reaching paths are kept by diagonal parity: diagonal k is at
// (k + bias) >> 1 of the array of its parity, so the diagonals of one step (all of one
// parity) lie next to each other and those they are computed from likewise.

struct StepResult {
  int lane;  // -2: done; -1: a diagonal leaves the graph, redo one by one; else meets
  int32_t x;
  int32_t y;
};

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVIX_VECTOR_STEPS 1

bool HasVectorSteps() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Diagonals k, k + 2, ..., k + 14, none of them -d, in the direction given by kReverse,
// with the meeting test when kMeet: as the one-by-one loop does them, as long as none
// leaves the graph (which the snake cannot cause: it stops at the edges).
// `from`: the previous step's array, `to`: this step's, `opposite`: the other
// direction's array of the parity of delta - k.
template <bool kReverse, bool kMeet>
__attribute__((target("avx2"))) StepResult StepEight(const int32_t* from, int32_t* to, const int32_t* opposite,
                                                     int32_t bias, int32_t k, const int32_t* t1, const int32_t* t2,
                                                     int32_t n, int32_t m, int32_t delta, int32_t max_d) {
  const __m256i lanes = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i nv = _mm256_set1_epi32(n);
  const __m256i mv = _mm256_set1_epi32(m);
  const __m256i kv = _mm256_add_epi32(_mm256_set1_epi32(k), lanes);
  const int32_t* below = from + ((k - 1 + bias) >> 1);
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 1));
  __m256i x = _mm256_max_epi32(hi, _mm256_add_epi32(lo, one));
  __m256i y = _mm256_sub_epi32(x, kv);
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(x, nv), _mm256_cmpgt_epi32(y, mv));
  if (!_mm256_testz_si256(out, out)) return {-1, 0, 0};

  const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(nv, x), _mm256_cmpgt_epi32(mv, y));
  if (!_mm256_testz_si256(inside, inside)) {
    __m256i ia = x;
    __m256i ib = y;
    if constexpr (kReverse) {
      ia = _mm256_sub_epi32(_mm256_sub_epi32(nv, one), x);
      ib = _mm256_sub_epi32(_mm256_sub_epi32(mv, one), y);
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_mask_i32gather_epi32(zero, t1, ia, inside, 4);
    const __m256i b = _mm256_mask_i32gather_epi32(zero, t2, ib, inside, 4);
    auto equal = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(a, b), inside))));
    if (equal != 0) {
      alignas(32) int32_t xs[8];
      alignas(32) int32_t ys[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
      _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
      for (; equal != 0; equal &= equal - 1) {
        const int lane = std::countr_zero(equal);
        int32_t xi = xs[lane] + 1;
        int32_t yi = ys[lane] + 1;
        if constexpr (kReverse) {
          while (xi < n && yi < m && t1[n - xi - 1] == t2[m - yi - 1]) ++xi, ++yi;
        } else {
          while (xi < n && yi < m && t1[xi] == t2[yi]) ++xi, ++yi;
        }
        xs[lane] = xi;
        ys[lane] = yi;
      }
      x = _mm256_load_si256(reinterpret_cast<const __m256i*>(xs));
      y = _mm256_load_si256(reinterpret_cast<const __m256i*>(ys));
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + ((k + bias) >> 1)), x);

  if constexpr (kMeet) {
    // The other direction's diagonal delta - k, where it lies within its array.
    const __m256i other_k = _mm256_sub_epi32(_mm256_set1_epi32(delta), kv);
    const __m256i within = _mm256_and_si256(_mm256_cmpgt_epi32(other_k, _mm256_set1_epi32(-max_d - 1)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(max_d), other_k));
    if (_mm256_testz_si256(within, within)) return {-2, 0, 0};
    const __m256i index = _mm256_srai_epi32(_mm256_add_epi32(other_k, _mm256_set1_epi32(bias)), 1);
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i ox = _mm256_mask_i32gather_epi32(none, opposite, index, within, 4);
    const __m256i reached = _mm256_andnot_si256(_mm256_cmpeq_epi32(ox, none), within);
    // Forward: x >= n - ox. Reverse: ox >= n - x. Both are x + ox >= n.
    const __m256i meets = _mm256_andnot_si256(_mm256_cmpgt_epi32(nv, _mm256_add_epi32(x, ox)), reached);
    const auto hits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(meets)));
    if (hits != 0) {
      const int lane = std::countr_zero(hits);
      alignas(32) int32_t xs[8];
      alignas(32) int32_t ys[8];
      alignas(32) int32_t os[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
      _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
      _mm256_store_si256(reinterpret_cast<__m256i*>(os), ox);
      if constexpr (kReverse) {
        // Split where the forward path on diagonal delta - k got to.
        const int32_t x1 = os[lane];
        return {lane, x1, x1 - (delta - (k + 2 * lane))};
      } else {
        return {lane, xs[lane], ys[lane]};
      }
    }
  }
  return {-2, 0, 0};
}
#else
bool HasVectorSteps() { return false; }
#endif

struct HalfMatch {
  int32_t old_head;  // lines of the old side before the common middle
  int32_t new_head;
  int32_t common;
};

struct Engine {
  explicit Engine(LineDiffOptions opts) : options(std::move(opts)) {}

  LineDiffOptions options;
  bool half_match = true;
  bool has_deadline = false;
  Clock::time_point deadline;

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

  // ---- entry ----

  void Run(std::string_view old_text, std::string_view new_text) {
    out.clear();
    shape = Shape::Items;
    line_offset = 0;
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
    SplitLines(old_rest.substr(0, old_rest.size() - tail), old_lines);
    SplitLines(new_rest.substr(0, new_rest.size() - tail), new_lines);
    old_total = head_lines + old_lines.size() + tail_lines;
    new_total = head_lines + new_lines.size() + tail_lines;
    if (old_total + new_total > kMaxLines) {
      shape = Shape::Oversized;
      return;
    }
    la = old_lines.data();
    lb = new_lines.data();
    const auto n = static_cast<int32_t>(old_lines.size());
    const auto m = static_cast<int32_t>(new_lines.size());
    const auto p = static_cast<int32_t>(head_lines);
    const auto s = static_cast<int32_t>(tail_lines);
    StartClock();
    if (n > 0 && m > 0) MapIds(0, n, 0, m);
    if (p != 0) out.push_back({LineOp::Equal, p});
    Compute(0, n, 0, m);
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
  void WithAllLines(std::string_view head, std::string_view tail, std::vector<std::string_view>& lines) {
    scratch.clear();
    AppendLines(head, scratch);
    scratch.insert(scratch.end(), lines.begin(), lines.end());
    AppendLines(tail, scratch);
    lines.swap(scratch);
  }

  // Test entry: the clean-up alone on a given script.
  void Cleanup(std::span<const std::string_view> old_side, std::span<const std::string_view> new_side,
               const std::vector<LineRun>& script) {
    shape = Shape::Items;
    la = old_side.data();
    lb = new_side.data();
    line_offset = 0;
    out.clear();
    for (const LineRun& run : script) out.push_back({run.op, static_cast<int32_t>(run.lines)});
    if (!out.empty()) CleanupMerge(0, 0, 0);
  }

  void StartClock() {
    half_match = options.timeout > Clock::duration::zero();
    has_deadline = false;
    if (half_match) {
      const Clock::time_point now = Now();
      // A time-out too long to add to the clock is no time-out.
      has_deadline = options.timeout < Clock::time_point::max() - now;
      if (has_deadline) deadline = now + options.timeout;
    }
  }

  Clock::time_point Now() const { return options.clock ? options.clock() : Clock::now(); }

  bool DeadlinePassed() const { return has_deadline && Now() > deadline; }

  void MapIds(int32_t a0, int32_t n, int32_t b0, int32_t m) {
    if (ida.size() < old_lines.size()) ida.resize(old_lines.size());
    if (idb.size() < new_lines.size()) idb.resize(new_lines.size());
    const size_t capacity = std::max<size_t>(16, std::bit_ceil(static_cast<size_t>(n + m) * 3 / 2));
    table.assign(capacity, Slot{0, -1});
    distinct.clear();
    InternAll(la + a0, n, ida.data() + a0);
    InternAll(lb + b0, m, idb.data() + b0);
    mark.assign(distinct.size(), 0);
    mark_gen = 0;
  }

  // Hashes a batch of lines and prefetches their slots before probing: the table is
  // too large for the cache on long files.
  void InternAll(const std::string_view* lines, int32_t count, Id* ids) {
    constexpr int32_t kBatch = 16;
    uint64_t hashes[kBatch];
    const size_t mask = table.size() - 1;
    for (int32_t base = 0; base < count; base += kBatch) {
      const int32_t len = std::min(kBatch, count - base);
      for (int32_t k = 0; k < len; ++k) {
        hashes[k] = std::hash<std::string_view>{}(lines[base + k]);
        __builtin_prefetch(&table[static_cast<size_t>(hashes[k]) & mask]);
      }
      for (int32_t k = 0; k < len; ++k) ids[base + k] = Intern(lines[base + k], hashes[k]);
    }
  }

  Id Intern(std::string_view line, uint64_t h) {
    const auto tag = static_cast<uint32_t>(h >> 32);
    const size_t mask = table.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& slot = table[i];
      if (slot.id < 0) {
        slot = Slot{tag, static_cast<Id>(distinct.size())};
        distinct.push_back(line);
        return slot.id;
      }
      if (slot.tag == tag && distinct[static_cast<size_t>(slot.id)] == line) return slot.id;
    }
  }

  // ---- diff-match-patch ----

  void DiffMain(int32_t a0, int32_t n, int32_t b0, int32_t m) {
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
  void Compute(int32_t a0, int32_t n, int32_t b0, int32_t m) {
    if (n == 0) {
      out.push_back({LineOp::Insert, m});
      return;
    }
    if (m == 0) {
      out.push_back({LineOp::Delete, n});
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

  static constexpr uint64_t kHashBase = 0x9E3779B97F4A7C15ULL;

  // First position of `pat` in `text`: a rolling hash finds the candidates, each checked
  // line by line. -1: none. -2: too many candidates failed their check (contents built
  // to collide); the caller then takes a way that is linear whatever the input.
  static int32_t FindByHash(const Id* text, int32_t n, const Id* pat, int32_t k) {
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
  static int HashHits(const Id* text, int32_t n, const Id* pat, int32_t k, std::array<int32_t, N>& hits) {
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

  int32_t IndexOf(const Id* text, int32_t n, const Id* pat, int32_t k) {
    const int32_t found = FindByHash(text, n, pat, k);
    return found != -2 ? found : IndexOfKmp(text, n, pat, k);
  }

  // Knuth-Morris-Pratt: repetitive lines such as blank ones cannot make it quadratic.
  int32_t IndexOfKmp(const Id* text, int32_t n, const Id* pat, int32_t k) {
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

  bool ShareALine(int32_t a0, int32_t n, int32_t b0, int32_t m) {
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
  std::optional<HalfMatch> FindHalfMatch(int32_t a0, int32_t n, int32_t b0, int32_t m) {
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
  std::optional<HalfMatch> HalfMatchAt(const Id* lt, int32_t ll, const Id* st, int32_t sl, int32_t i) {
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

  // Myers' middle snake, walked from both ends at once; the problem is split where the
  // paths meet.
  void Bisect(int32_t a0, int32_t n, int32_t b0, int32_t m) {
    // With an odd total the forward path meets the reverse one, else the other way.
    if ((n - m) % 2 != 0) {
      BisectFrom<true>(a0, n, b0, m);
    } else {
      BisectFrom<false>(a0, n, b0, m);
    }
  }

  // The direction that looks for the meeting is fixed per call so that the inner
  // loops stay small; they are most of the time spent on large rewritten files.
  template <bool kFront>
  void BisectFrom(int32_t a0, int32_t n, int32_t b0, int32_t m) {
    const Id* const t1 = ida.data() + a0;
    const Id* const t2 = idb.data() + b0;
    const int32_t max_d = (n + m + 1) / 2;
    // Diagonal k of a direction is at (k + bias) >> 1 of the array of k's parity; the
    // arrays hold diagonals -max_d - 2 to max_d + 2 (a step on diagonal d reads d + 1,
    // never written, so still -1). Unreached diagonals hold -1.
    const int32_t bias = max_d + 2 + (max_d & 1);
    const auto cells = static_cast<size_t>(((2 * max_d + 5) >> 1) + 2);
    v1.assign(2 * cells, -1);
    v2.assign(2 * cells, -1);
    int32_t* const f[2] = {v1.data(), v1.data() + cells};  // forward, by parity of k1 = x - y
    int32_t* const r[2] = {v2.data(), v2.data() + cells};  // reverse, by parity of k2
    auto cell = [bias](int32_t* const* v, int32_t k) -> int32_t& { return v[k & 1][(k + bias) >> 1]; };
    cell(f, 1) = 0;
    cell(r, 1) = 0;
    const int32_t delta = n - m;
    int32_t k1start = 0;
    int32_t k1end = 0;
    int32_t k2start = 0;
    int32_t k2end = 0;
    [[maybe_unused]] const bool vector_steps = options.vector_steps && HasVectorSteps();
    for (int32_t d = 0; d < max_d; ++d) {
      if (DeadlinePassed()) break;
      const int odd = d & 1;
      // One forward step on diagonal k1; true when the paths met.
      auto forward = [&](int32_t k1) {
        // Further along of the two neighbouring diagonals: when f[k1 - 1] < f[k1 + 1]
        // the maximum is f[k1 + 1], else f[k1 - 1] + 1. Only -d needs its own case.
        const int32_t from_above = cell(f, k1 + 1);
        int32_t x1 = k1 == -d ? from_above : std::max(from_above, cell(f, k1 - 1) + 1);
        int32_t y1 = x1 - k1;
        while (x1 < n && y1 < m && t1[x1] == t2[y1]) {
          ++x1;
          ++y1;
        }
        cell(f, k1) = x1;
        if (x1 > n) {
          k1end += 2;  // off the right edge
        } else if (y1 > m) {
          k1start += 2;  // off the bottom edge
        } else if constexpr (kFront) {
          const int32_t k2 = delta - k1;
          if (k2 >= -max_d && k2 < max_d && cell(r, k2) != -1 && x1 >= n - cell(r, k2)) {
            BisectSplit(a0, n, b0, m, x1, y1);
            return true;
          }
        }
        return false;
      };
      auto reverse = [&](int32_t k2) {
        const int32_t from_above = cell(r, k2 + 1);
        int32_t x2 = k2 == -d ? from_above : std::max(from_above, cell(r, k2 - 1) + 1);
        int32_t y2 = x2 - k2;
        while (x2 < n && y2 < m && t1[n - x2 - 1] == t2[m - y2 - 1]) {
          ++x2;
          ++y2;
        }
        cell(r, k2) = x2;
        if (x2 > n) {
          k2end += 2;  // off the left edge
        } else if (y2 > m) {
          k2start += 2;  // off the top edge
        } else if constexpr (!kFront) {
          const int32_t k1 = delta - k2;
          if (k1 >= -max_d && k1 < max_d && cell(f, k1) != -1 && cell(f, k1) >= n - x2) {
            const int32_t x1 = cell(f, k1);
            BisectSplit(a0, n, b0, m, x1, x1 - k1);
            return true;
          }
        }
        return false;
      };
      // Eight diagonals at a time where the machine can, none of them -d; a group in
      // which one leaves the graph is done one by one, as it changes the range.
      for (int32_t k1 = -d + k1start; k1 <= d - k1end;) {
#ifdef QUORVIX_VECTOR_STEPS
        if (vector_steps && k1 != -d && k1 + 14 <= d - k1end) {
          const StepResult step = StepEight<false, kFront>(f[1 - odd], f[odd], r[(delta - d) & 1], bias, k1, t1,
                                                           t2, n, m, delta, max_d);
          if (step.lane == -2) {
            k1 += 16;
            continue;
          }
          if (step.lane >= 0) {
            BisectSplit(a0, n, b0, m, step.x, step.y);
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
        if (vector_steps && k2 != -d && k2 + 14 <= d - k2end) {
          const StepResult step = StepEight<true, !kFront>(r[1 - odd], r[odd], f[(delta - d) & 1], bias, k2, t1,
                                                           t2, n, m, delta, max_d);
          if (step.lane == -2) {
            k2 += 16;
            continue;
          }
          if (step.lane >= 0) {
            BisectSplit(a0, n, b0, m, step.x, step.y);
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
    }
    // Out of time, or nothing in common at all.
    out.push_back({LineOp::Delete, n});
    out.push_back({LineOp::Insert, m});
  }

  void BisectSplit(int32_t a0, int32_t n, int32_t b0, int32_t m, int32_t x, int32_t y) {
    DiffMain(a0, x, b0, y);
    DiffMain(a0 + x, n - x, b0 + y, m - y);
  }

  // ---- merge clean-up ----

  const std::string_view* TextOf(const Item& it) const { return it.op == LineOp::Insert ? lb + it.b : la + it.a; }

  static bool SameLines(const std::string_view* x, const std::string_view* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  }

  // out[start..], an edit script from old line a0 and new line b0, is reordered and
  // merged until it no longer changes.
  void CleanupMerge(size_t start, int32_t a0, int32_t b0) {
    do {
      MergePass(start, a0, b0);
    } while (ShiftPass(start));
  }

  // Joins neighbouring runs of one kind, gathers the edits between two equalities into
  // one deletion and one insertion, and moves lines that both begin or both end with
  // into the equalities around them. An edit emptied that way is kept.
  void MergePass(size_t start, int32_t a0, int32_t b0) {
    in.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    in.push_back({LineOp::Equal, 0});  // flushes the last edits
    out.resize(start);
    int32_t ra = a0;  // where the item being read starts
    int32_t rb = b0;
    int32_t wa = a0;  // where the next item written starts
    int32_t wb = b0;
    int count_del = 0;
    int count_ins = 0;
    int32_t len_del = 0;
    int32_t len_ins = 0;
    int32_t del_at = 0;  // old line of the first deleted line of the pending edits
    int32_t ins_at = 0;  // new line of the first inserted one
    auto emit = [&](LineOp op, int32_t len) {
      out.push_back({op, len, wa, wb});
      if (op != LineOp::Insert) wa += len;
      if (op != LineOp::Delete) wb += len;
    };
    for (const Item& it : in) {
      if (it.op != LineOp::Equal) {
        if (count_del + count_ins == 0) {
          del_at = ra;
          ins_at = rb;
        }
        if (it.op == LineOp::Insert) {
          ++count_ins;
          len_ins += it.len;
          rb += it.len;
        } else {
          ++count_del;
          len_del += it.len;
          ra += it.len;
        }
        continue;
      }
      int32_t equal = it.len;
      if (count_del + count_ins > 1) {
        if (count_del != 0 && count_ins != 0) {
          int32_t k = CommonPrefix(la + del_at, len_del, lb + ins_at, len_ins);
          if (k != 0) {
            // Edits always follow an equality or open the list.
            if (out.size() > start && out.back().op == LineOp::Equal) {
              out.back().len += k;
              wa += k;
              wb += k;
            } else {
              emit(LineOp::Equal, k);
            }
            del_at += k;
            ins_at += k;
            len_del -= k;
            len_ins -= k;
          }
          k = CommonSuffix(la + del_at, len_del, lb + ins_at, len_ins);
          if (k != 0) {
            equal += k;
            len_del -= k;
            len_ins -= k;
          }
        }
        if (count_del != 0) emit(LineOp::Delete, len_del);
        if (count_ins != 0) emit(LineOp::Insert, len_ins);
        emit(LineOp::Equal, equal);
      } else if (count_del + count_ins == 1) {
        if (count_del != 0) {
          emit(LineOp::Delete, len_del);
        } else {
          emit(LineOp::Insert, len_ins);
        }
        emit(LineOp::Equal, equal);
      } else if (out.size() > start && out.back().op == LineOp::Equal) {
        out.back().len += equal;
        wa += equal;
        wb += equal;
      } else {
        emit(LineOp::Equal, equal);
      }
      ra += it.len;
      rb += it.len;
      count_del = count_ins = 0;
      len_del = len_ins = 0;
    }
    if (out.back().len == 0) out.pop_back();
  }

  // Slides a single edit between two equalities over one of them when the edit ends
  // with the equality before it (or begins with the one after it), removing that
  // equality: A<ins>BA</ins>C becomes <ins>AB</ins>AC. True when it moved anything.
  bool ShiftPass(size_t start) {
    const size_t n = out.size() - start;
    if (n < 3) return false;
    in.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    out.resize(start);
    out.push_back(in[0]);
    out.push_back(in[1]);
    bool changes = false;
    // out holds the list up to the edit looked at; in[r] is the item after it.
    size_t r = 2;
    while (r < n) {
      Item& next = in[r];
      const size_t s = out.size();
      Item& prev = out[s - 2];
      Item& cur = out[s - 1];
      if (prev.op == LineOp::Equal && next.op == LineOp::Equal) {
        if (cur.len >= prev.len && SameLines(TextOf(cur) + (cur.len - prev.len), TextOf(prev), prev.len)) {
          cur.a = prev.a;
          cur.b = prev.b;
          next.len += prev.len;
          next.a -= prev.len;
          next.b -= prev.len;
          prev = cur;
          out.pop_back();
          changes = true;
          out.push_back(in[r++]);
          if (r < n) out.push_back(in[r++]);
          continue;
        }
        if (cur.len >= next.len && SameLines(TextOf(cur), TextOf(next), next.len)) {
          prev.len += next.len;
          cur.a += next.len;
          cur.b += next.len;
          ++r;
          changes = true;
          if (r < n) out.push_back(in[r++]);
          continue;
        }
      }
      out.push_back(in[r++]);
    }
    return changes;
  }

  // ---- results ----

  LineDiffStats Stats() const {
    LineDiffStats st;
    switch (shape) {
      case Shape::Identical:
        st.runs = identical.empty() ? 0 : 1;
        return st;
      case Shape::Oversized:
        st.deletions = static_cast<int64_t>(old_total);
        st.additions = static_cast<int64_t>(new_total);
        st.runs = (old_total == 0 ? 0 : 1) + (new_total == 0 ? 0 : 1);
        return st;
      case Shape::Items:
        break;
    }
    for (const Item& it : out) {
      if (it.op == LineOp::Insert) st.additions += it.len;
      if (it.op == LineOp::Delete) st.deletions += it.len;
    }
    st.runs = out.size();
    return st;
  }

  void FillRuns(std::vector<LineRun>& runs) const {
    runs.clear();
    switch (shape) {
      case Shape::Identical:
        if (!identical.empty()) runs.push_back({LineOp::Equal, static_cast<size_t>(CountLines(identical)), 0, 0});
        return;
      case Shape::Oversized:
        if (old_total != 0) runs.push_back({LineOp::Delete, old_total, 0, 0});
        if (new_total != 0) runs.push_back({LineOp::Insert, new_total, old_total, 0});
        return;
      case Shape::Items:
        break;
    }
    for (const Item& it : out) {
      runs.push_back({it.op, static_cast<size_t>(it.len), static_cast<size_t>(it.a + line_offset),
                      static_cast<size_t>(it.b + line_offset)});
    }
  }
};

}  // namespace

struct LineDiffer::Impl {
  explicit Impl(LineDiffOptions options) : engine(std::move(options)) {}
  Engine engine;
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

LineDiffStats DiffLineStats(std::string_view old_text, std::string_view new_text) {
  thread_local LineDiffer differ;
  return differ.Stats(old_text, new_text);
}

bool CleanupMergeLineRuns(std::span<const std::string_view> old_lines,
                          std::span<const std::string_view> new_lines, std::vector<LineRun>& runs) {
  if (old_lines.size() + new_lines.size() > kMaxLines) return false;
  size_t old_used = 0;
  size_t new_used = 0;
  for (const LineRun& run : runs) {
    if (run.lines > kMaxLines) return false;
    if (run.op != LineOp::Insert) old_used += run.lines;
    if (run.op != LineOp::Delete) new_used += run.lines;
    if (old_used > old_lines.size() || new_used > new_lines.size()) return false;
  }
  if (old_used != old_lines.size() || new_used != new_lines.size()) return false;

  Engine engine{LineDiffOptions{}};
  engine.Cleanup(old_lines, new_lines, runs);
  engine.FillRuns(runs);
  return true;
}

}  // namespace quorvix::diffstat
