/*
 * Rebuilds an object from its base and a delta. ApplyDelta reads both sizes through ReadDeltaSize,
 * which leaves the pointer at the first instruction, then gives the rest to RunDelta twice. The
 * checking pass decides whether the result is allocated at all; the copying pass repeats it over
 * the same input, so its return value is not needed.
 */
#include "repo/pack_delta.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace quorvix::repo {

namespace {

// Runs a delta's instructions: first without copying, to check them against the
// base and the declared result before that is allocated, then to build it.
template <bool kCopy>
bool RunDelta(const char* base, uint64_t base_size, const uint8_t* p, const uint8_t* end, char* dst, uint64_t target) {
  uint64_t at = 0;
  while (p < end) {
    uint8_t cmd = *p++;
    if (cmd & 0x80) {
      // The low seven bits tell which offset and length bytes follow; absent ones count as zero.
      // So 0x91 0x05 0x0a copies 10 bytes from offset 5.
      uint64_t off = 0, len = 0;
      for (int i = 0; i < 4; ++i) {
        if (cmd & (1u << i)) {
          if (p == end) return false;
          off |= uint64_t{*p++} << (8 * i);
        }
      }
      for (int i = 0; i < 3; ++i) {
        if (cmd & (0x10u << i)) {
          if (p == end) return false;
          len |= uint64_t{*p++} << (8 * i);
        }
      }
      // A length of zero stands for 65536, so 0x80 alone copies 64 KiB from the base's start.
      if (len == 0) len = 0x10000;
      // Testing the offset first keeps base_size - off from wrapping; `at` never passes target, so
      // target - at cannot wrap either.
      if (off > base_size || len > base_size - off || len > target - at) return false;
      if constexpr (kCopy) std::memcpy(dst + at, base + off, len);
      at += len;
    } else if (cmd != 0) {
      if (cmd > static_cast<size_t>(end - p) || cmd > target - at) return false;
      if constexpr (kCopy) std::memcpy(dst + at, p, cmd);
      p += cmd;
      at += cmd;
    } else {
      return false;  // reserved
    }
  }
  return at == target;
}

}  // namespace

bool ReadDeltaSize(const uint8_t*& p, const uint8_t* end, uint64_t& size) {
  size = 0;
  // Seven bits a byte, lowest first, the top bit meaning more follow: 0x90 0x4e gives 16 + 78 *
  // 128 = 10000.
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    uint8_t c = *p++;
    size |= uint64_t{c & 0x7fu} << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

std::optional<RawObject> ApplyDelta(const RawObject& base, const uint8_t* p, const uint8_t* end) {
  uint64_t source = 0, target = 0;
  if (!ReadDeltaSize(p, end, source) || !ReadDeltaSize(p, end, target) || source != base.size()) return std::nullopt;
  if (!RunDelta<false>(base.data().data(), source, p, end, nullptr, target)) return std::nullopt;
  auto out = std::make_shared_for_overwrite<char[]>(std::max<uint64_t>(target, 1));
  RunDelta<true>(base.data().data(), source, p, end, out.get(), target);
  // Taken before the call below, where `out` is moved from and get() could no longer be relied on.
  std::string_view view(out.get(), static_cast<size_t>(target));
  return RawObject(std::move(out), base.type(), view);
}

}  // namespace quorvix::repo
