// Lines: splitting a text at its newlines, counting them, and one id per distinct line.

#include <bit>
#include <cstring>

#include "diffstat/line_diff_internal.h"

namespace quorvix::diffstat::linediff {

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

namespace {

using Slot = Engine::Slot;

// A line's hash, eight bytes at a time: lines are short, and std::hash's call and
// byte loop were a twelfth of a scan. Equal lines compare equal byte for byte after
// the look-up, so the hash decides speed only, never an id.
inline uint64_t HashLine(std::string_view line) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  const char* p = line.data();
  size_t n = line.size();
  uint64_t h = n * kMul;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = std::rotl((h ^ w) * kMul, 29);
  }
  if (n != 0) {  // the last one to seven bytes, read in fixed-size loads
    uint64_t w;
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = a | uint64_t{b} << 32;
    } else {
      w = uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
          uint64_t{static_cast<uint8_t>(p[n - 1])} << 16;
    }
    h = std::rotl((h ^ w) * kMul, 29);
  }
  h ^= h >> 32;  // both halves matter: the low bits pick the slot, the high ones are its tag
  h *= 0xd6e8feb86659fd93ull;
  return h ^ (h >> 32);
}

Id Intern(std::vector<Slot>& table, std::vector<std::string_view>& distinct, std::string_view line, uint64_t h) {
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

// Hashes a batch of lines and prefetches their slots before probing: the table is
// too large for the cache on long files.
void InternAll(std::vector<Slot>& table, std::vector<std::string_view>& distinct, const std::string_view* lines,
               int32_t count, Id* ids) {
  constexpr int32_t kBatch = 16;
  uint64_t hashes[kBatch];
  const size_t mask = table.size() - 1;
  for (int32_t base = 0; base < count; base += kBatch) {
    const int32_t len = std::min(kBatch, count - base);
    for (int32_t k = 0; k < len; ++k) {
      hashes[k] = HashLine(lines[base + k]);
      __builtin_prefetch(&table[static_cast<size_t>(hashes[k]) & mask]);
    }
    for (int32_t k = 0; k < len; ++k) ids[base + k] = Intern(table, distinct, lines[base + k], hashes[k]);
  }
}

}  // namespace

void Engine::MapIds(int32_t a0, int32_t n, int32_t b0, int32_t m) {
  if (ida.size() < old_lines.size()) ida.resize(old_lines.size());
  if (idb.size() < new_lines.size()) idb.resize(new_lines.size());
  const size_t capacity = std::max<size_t>(16, std::bit_ceil(static_cast<size_t>(n + m) * 3 / 2));
  table.assign(capacity, Slot{0, -1});
  distinct.clear();
  InternAll(table, distinct, la + a0, n, ida.data() + a0);
  InternAll(table, distinct, lb + b0, m, idb.data() + b0);
  mark.assign(distinct.size(), 0);
  mark_gen = 0;
}

}  // namespace quorvix::diffstat::linediff
