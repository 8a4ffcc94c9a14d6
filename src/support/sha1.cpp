/*
 * Computes SHA-1 digests incrementally. Update buffers input in block_ until 64 bytes are there
 * and passes whole blocks to compress, which picks the processor's SHA instructions or the
 * portable loop; both advance the same five words of h_. Finish feeds the padding through Update
 * too, so it ends the message: later input would be hashed after that padding.
 */
#include "support/sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define QUORVIX_SHA1_X86 1
#endif

namespace quorvix {

namespace {

// n must be 1 to 31, since n = 0 would shift by 32, which is undefined; the callers pass 1, 5 and
// 30.
uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

void CompressPortable(uint32_t h[5], const uint8_t* p, size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian; widening before the shift keeps a high byte out of int's sign bit.
      w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = Rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
}

#ifdef QUORVIX_SHA1_X86
// The processor's SHA instructions: some five times the portable loop's speed, which
// matters for a commit-graph file of several megabytes checked on every push.
// Four rounds per instruction; the message schedule runs three groups ahead.
struct ShaRegisters {
  __m128i abcd;
  // The two slots alternate: one feeds the current group, the other keeps the state from which the
  // next group derives its e.
  __m128i e[2];
  __m128i msg[4];  // msg[g % 4]: the four words of group g
};

// Group G runs rounds 4G to 4G + 3.
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void ShaGroup(ShaRegisters& r, const uint8_t* p) {
  if constexpr (G < 4) {
    // Reversing all 16 bytes fixes the byte order and also puts the group's first word in the top
    // lane, where the instructions expect it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    r.msg[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * G)), reverse);
  }
  __m128i& cur = r.e[G % 2];
  if constexpr (G == 0) {
    // The incoming e is added as it is; later groups start from an old a, which sha1nexte must
    // first rotate by 30.
    cur = _mm_add_epi32(cur, r.msg[0]);
  } else {
    cur = _mm_sha1nexte_epu32(cur, r.msg[G % 4]);
  }
  // Must precede the rounds, which overwrite abcd.
  r.e[(G + 1) % 2] = r.abcd;
  // Last of three steps building a group's words: those of group 4 get msg1 in group 1, the xor in
  // group 2 and msg2 in group 3. The bounds stop at group 19, the last.
  if constexpr (G >= 3 && G <= 18) r.msg[(G + 1) % 4] = _mm_sha1msg2_epu32(r.msg[(G + 1) % 4], r.msg[G % 4]);
  // G / 5 selects the round function and constant, changing every 20 rounds.
  r.abcd = _mm_sha1rnds4_epu32(r.abcd, cur, G / 5);
  if constexpr (G >= 1 && G <= 16) r.msg[(G + 3) % 4] = _mm_sha1msg1_epu32(r.msg[(G + 3) % 4], r.msg[G % 4]);
  if constexpr (G >= 2 && G <= 17) r.msg[(G + 2) % 4] = _mm_xor_si128(r.msg[(G + 2) % 4], r.msg[G % 4]);
}

template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void ShaGroups(ShaRegisters& r, const uint8_t* p,
                                                                           std::integer_sequence<int, G...>) {
  (ShaGroup<G>(r, p), ...);
}

__attribute__((target("sha,sse4.1"))) void CompressSha(uint32_t h[5], const uint8_t* p, size_t count) {
  ShaRegisters r;
  // 0x1B reverses the lanes, so that a sits in the top one.
  r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i abcd_saved = r.abcd;
    r.e[0] = e;
    ShaGroups(r, p, std::make_integer_sequence<int, 20>{});
    // Group 19 left its starting state in e[0]; this rotates that a and adds the block's incoming
    // e.
    e = _mm_sha1nexte_epu32(r.e[0], e);
    r.abcd = _mm_add_epi32(r.abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(r.abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool HaveShaInstructions() {
  static const bool have = [] {
    // CPUID rather than __builtin_cpu_supports, whose "sha" clang 16 does not know:
    // SSE4.1 is leaf 1's ECX bit 19, SHA leaf 7's EBX bit 29.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 19)) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & (1u << 29)) != 0;
  }();
  return have;
}
#endif

}  // namespace

void Sha1::compress(const uint8_t* blocks, size_t count) {
#ifdef QUORVIX_SHA1_X86
  if (HaveShaInstructions()) return CompressSha(h_, blocks, count);
#endif
  CompressPortable(h_, blocks, count);
}

void Sha1::Update(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  length_ += n;
  if (used_ > 0) {
    size_t take = std::min(n, sizeof block_ - used_);
    std::memcpy(block_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    // Still short of a block, so all input has been consumed.
    if (used_ < sizeof block_) return;
    compress(block_, 1);
    used_ = 0;
  }
  if (n >= 64) {
    compress(p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  // The tail is under 64 bytes, so used_ stays below the block size between calls.
  std::memcpy(block_, p, n);
  used_ = n;
}

Sha1::Digest Sha1::Finish() {
  // Taken before the padding, because Update adds to length_.
  const uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Padding plus the 8 length bytes must end on a block boundary: used_ = 55 gives 1 byte, while
  // 56 spills into a second block with 64, filling all 72 bytes of pad.
  const size_t pad_len = (used_ < 56 ? 56 : 120) - used_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update({pad, pad_len + 8});
  Digest out;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
  }
  return out;
}

Sha1::Digest Sha1::Of(std::span<const uint8_t> data) {
  Sha1 sha;
  sha.Update(data);
  return sha.Finish();
}

}  // namespace quorvix
