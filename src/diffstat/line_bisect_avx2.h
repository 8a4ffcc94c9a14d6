// The bisection's step on eight diagonals at once, built for AVX2 and taken only where
// the processor has it. Included by line_bisect.cpp alone, whose loop around the step
// is built for AVX2 as well and has it inlined.

#pragma once

#include <bit>

#include "diffstat/line_diff_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quorvix::diffstat::linediff {
namespace {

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
// The loop that takes the steps is built for AVX2 too, so that the step is inlined into
// it: called, each step paid a call, a vzeroupper and its constants (some 8 % of a
// one-thread scan of git's history).
#define QUORVIX_VECTOR_LOOP __attribute__((target("avx2")))

bool HasVectorSteps() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <bool kReverse, bool kMeet>
__attribute__((target("avx2"), always_inline)) inline StepResult StepEight(
    const int32_t* from, int32_t* to, const int32_t* opposite, int32_t bias, int32_t k, const int32_t* t1,
    const int32_t* t2, int32_t n, int32_t m, int32_t delta, int32_t max_d, int64_t& slid) {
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
        slid += xi - xs[lane];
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
#define QUORVIX_VECTOR_LOOP
bool HasVectorSteps() { return false; }
#endif

}  // namespace
}  // namespace quorvix::diffstat::linediff
