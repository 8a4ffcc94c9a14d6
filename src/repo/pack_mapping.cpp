#include "repo/pack_mapping.h"

#include <libdeflate.h>

#include <new>

#include "support/per_thread.h"

namespace quorvix::repo {

namespace {

// One thread's decompressor, which libdeflate does not let threads share.
libdeflate_decompressor* Decompressor() {
  struct Holder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() { libdeflate_free_decompressor(d); }
  };
  Holder& holder = PerThread<Holder>();
  if (holder.d == nullptr) throw std::bad_alloc();
  return holder.d;
}

}  // namespace

bool Pack::Open(const std::string& idx_path, const std::string& pack_path, size_t hash_size) {
  path = pack_path;
  hash = hash_size;
  if (!idx.Map(idx_path) || !ReadIndex()) return false;
  // As git checks before it reads a pack: the header agrees with the index, and the
  // pack ends with the checksum the index names (a truncated pack does not).
  if (!data.Map(pack_path)) return true;
  const uint8_t* d = data.data();
  agrees = data.size() >= 12 + hash && std::memcmp(d, "PACK", 4) == 0 && (Be32(d + 4) == 2 || Be32(d + 4) == 3) &&
           Be32(d + 8) == count && std::memcmp(d + data.size() - hash, idx.data() + idx.size() - 2 * hash, hash) == 0;
  if (agrees) touched = std::make_unique<std::atomic<uint64_t>[]>(TouchedWords());
  return true;
}

bool Pack::ReadIndex() {
  const uint8_t* p = idx.data();
  const size_t n = idx.size();
  if (n >= 8 && std::memcmp(p, "\377tOc", 4) == 0) {
    if (Be32(p + 4) != 2) return false;  // a version this reader does not know
    version = 2;
    fanout = p + 8;
  } else {
    version = 1;
    fanout = p;
  }
  const size_t head = static_cast<size_t>(fanout - p) + 256 * 4;
  if (n < head + 2 * hash) return false;
  for (int i = 1; i < 256; ++i) {
    if (Be32(fanout + 4 * i) < Be32(fanout + 4 * (i - 1))) return false;
  }
  count = Be32(fanout + 4 * 255);
  if (version == 1) {
    if (n != head + size_t{count} * (4 + hash) + 2 * hash) return false;
    offsets = fanout + 256 * 4;
    offset_stride = 4 + hash;
    names = offsets + 4;
    name_stride = 4 + hash;
    return true;
  }
  const size_t fixed = head + size_t{count} * (hash + 4 + 4) + 2 * hash;
  if (n < fixed || (n - fixed) % 8 != 0) return false;
  names = fanout + 256 * 4;
  name_stride = hash;
  offsets = names + size_t{count} * (hash + 4);  // past the names and their CRCs
  large_offsets = offsets + size_t{count} * 4;
  large_count = (n - fixed) / 8;
  return true;
}

// Inflates the entry's data into `out`, which holds e.size bytes.
bool Pack::Inflate(const Entry& e, char* out) const {
  size_t in_used = 0, out_used = 0;
  auto r = libdeflate_zlib_decompress_ex(Decompressor(), data.data() + e.data_at, data.size() - hash - e.data_at, out,
                                         e.size, &in_used, &out_used);
  Touch(e.data_at, in_used);
  return r == LIBDEFLATE_SUCCESS && out_used == e.size;
}

void Pack::Touch(uint64_t at, uint64_t len) const {
  uint64_t fresh = 0;
  for (uint64_t b = at >> kPackBlockShift, last = (at + len) >> kPackBlockShift; b <= last; ++b) {
    uint64_t bit = uint64_t{1} << (b & 63);
    if ((touched[b >> 6].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) ++fresh;
  }
  if (fresh == 0) return;
  if (touched_count.fetch_add(fresh, std::memory_order_relaxed) + fresh <= (kResidentPackBytes >> kPackBlockShift))
    return;
  // Another thread may touch a block between the clearing and the release: the
  // count is an estimate, the contents are never at stake.
  touched_count.store(0, std::memory_order_relaxed);
  for (size_t w = 0; w < TouchedWords(); ++w) touched[w].store(0, std::memory_order_relaxed);
  data.Release();
}

}  // namespace quorvix::repo
