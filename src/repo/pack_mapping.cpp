#include "repo/pack_mapping.h"

#include <libdeflate.h>

#include <cerrno>
#include <new>
#include <string>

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

namespace {

// Why a file of a pack cannot be mapped. Each pack stays mapped for the run, so
// thousands of them can pass the system's limit on mappings.
std::string MapProblem(const std::string& path, int err) {
  std::string why = "cannot map " + path + ": " + platform::ErrorText(err);
#ifndef _WIN32
  if (err == ENOMEM) why += " (too many packs or mappings: check sys.vm.max_map_count, or repack with 'git gc')";
#endif
  return why;
}

}  // namespace

bool Pack::Open(const std::string& idx_path, const std::string& pack_path, size_t hash_size) {
  path = pack_path;
  hash = hash_size;
  if (int err = idx.Map(idx_path); err != 0) {
    problem = MapProblem(idx_path, err);
    return false;
  }
  if (std::string why = ReadIndex(); !why.empty()) {
    problem = "index " + idx_path + ": " + why;
    return false;
  }
  // As git checks before it reads a pack: the header agrees with the index, and the
  // pack ends with the checksum the index names (a truncated pack does not).
  if (int err = data.Map(pack_path); err != 0) {
    problem = MapProblem(pack_path, err);
    return true;
  }
  const uint8_t* d = data.data();
  const std::string mismatch = pack_path + " does not match its index: ";
  if (data.size() < 12 + hash || std::memcmp(d, "PACK", 4) != 0 || (Be32(d + 4) != 2 && Be32(d + 4) != 3)) {
    problem = mismatch + "no pack header of version 2 or 3";
  } else if (Be32(d + 8) != count) {
    problem = mismatch + "it holds " + std::to_string(Be32(d + 8)) + " objects, the index " + std::to_string(count);
  } else if (std::memcmp(d + data.size() - hash, idx.data() + idx.size() - 2 * hash, hash) != 0) {
    problem = mismatch + "its closing checksum is not the index's (cut short or replaced)";
  } else {
    agrees = true;
    touched = std::make_unique<std::atomic<uint64_t>[]>(TouchedWords());
  }
  return true;
}

std::string Pack::ReadIndex() {
  const uint8_t* p = idx.data();
  const size_t n = idx.size();
  if (n >= 8 && std::memcmp(p, "\377tOc", 4) == 0) {
    if (Be32(p + 4) != 2) return "unsupported index version " + std::to_string(Be32(p + 4));
    version = 2;
    fanout = p + 8;
  } else {
    version = 1;
    fanout = p;
  }
  const size_t head = static_cast<size_t>(fanout - p) + 256 * 4;
  if (n < head + 2 * hash) return "index file too small";
  for (int i = 1; i < 256; ++i) {
    if (Be32(fanout + 4 * i) < Be32(fanout + 4 * (i - 1))) return "non-monotonic fan-out table";
  }
  count = Be32(fanout + 4 * 255);
  if (version == 1) {
    if (n != head + size_t{count} * (4 + hash) + 2 * hash)
      return "wrong index v1 file size for " + std::to_string(count) + " objects";
    offsets = fanout + 256 * 4;
    offset_stride = 4 + hash;
    names = offsets + 4;
    name_stride = 4 + hash;
    return {};
  }
  const size_t fixed = head + size_t{count} * (hash + 4 + 4) + 2 * hash;
  if (n < fixed || (n - fixed) % 8 != 0) return "wrong index v2 file size for " + std::to_string(count) + " objects";
  names = fanout + 256 * 4;
  name_stride = hash;
  offsets = names + size_t{count} * (hash + 4);  // past the names and their CRCs
  large_offsets = offsets + size_t{count} * 4;
  large_count = (n - fixed) / 8;
  return {};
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
