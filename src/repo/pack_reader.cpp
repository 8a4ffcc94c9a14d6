#include "repo/pack_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "support/platform.h"

namespace quorvix::repo {

namespace {

// Larger objects are left to libgit2, as are delta chains deeper than any git writes
// (a loop of deltas by name in a forged pack would never end).
constexpr uint64_t kMaxObjectSize = uint64_t{1} << 30;
constexpr int kMaxChain = 10000;
constexpr size_t kTrailer = 20;  // the pack's checksum
// Pages of a mapped pack stay resident in the process once read, and a history's
// reads cover most of its pack over a run. The kernel maps a read's neighbouring
// pages with it, in aligned blocks of 64 KiB: once reads have touched this many
// bytes of such blocks, the pages go back to the page cache, from which a later
// read maps them again.
constexpr uint64_t kResidentPackBytes = uint64_t{64} << 20;
constexpr unsigned kBlockShift = 16;

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

class Mapping {
 public:
  // A regular, non-empty file mapped read-only as a whole.
  bool Map(const std::string& path) {
    auto mapped = platform::MappedFile::Map(path);
    if (!mapped) return false;
    file_ = std::move(*mapped);
    return true;
  }
  const uint8_t* data() const { return file_.data(); }
  size_t size() const { return file_.size(); }
  // Drops the mapping's resident pages; the file's content stays mapped (read-only,
  // never written, so nothing is lost and concurrent readers see the same bytes).
  void Release() const { file_.Release(); }

 private:
  platform::MappedFile file_;
};

// One thread's decompressor, which libdeflate does not let threads share.
libdeflate_decompressor* Decompressor() {
  struct Holder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() { libdeflate_free_decompressor(d); }
  };
  thread_local Holder holder;
  return holder.d;
}

using Buffer = std::shared_ptr<char[]>;

Buffer Allocate(uint64_t size) { return std::make_shared_for_overwrite<char[]>(std::max<uint64_t>(size, 1)); }

// This thread's room for a delta's data, which is needed only until it is applied.
char* DeltaRoom(uint64_t size) {
  thread_local std::unique_ptr<char[]> room;
  thread_local uint64_t capacity = 0;
  if (size > capacity || !room) {
    capacity = std::max<uint64_t>(size, 1);
    room = std::make_unique_for_overwrite<char[]>(capacity);
  }
  return room.get();
}

// Reads git's little-endian base-128 size of a delta's header.
bool DeltaSize(const uint8_t*& p, const uint8_t* end, uint64_t& size) {
  size = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    uint8_t c = *p++;
    size |= uint64_t{c & 0x7fu} << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

bool ApplyDelta(const char* base, uint64_t base_size, const uint8_t* p, const uint8_t* end, Buffer& out,
                uint64_t& out_size) {
  uint64_t source = 0, target = 0;
  if (!DeltaSize(p, end, source) || !DeltaSize(p, end, target)) return false;
  if (source != base_size || target > kMaxObjectSize) return false;
  out = Allocate(target);
  char* dst = out.get();
  uint64_t at = 0;
  while (p < end) {
    uint8_t cmd = *p++;
    if (cmd & 0x80) {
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
      if (len == 0) len = 0x10000;
      if (off > base_size || len > base_size - off || len > target - at) return false;
      std::memcpy(dst + at, base + off, len);
      at += len;
    } else if (cmd != 0) {
      if (cmd > static_cast<size_t>(end - p) || cmd > target - at) return false;
      std::memcpy(dst + at, p, cmd);
      p += cmd;
      at += cmd;
    } else {
      return false;  // reserved
    }
  }
  out_size = target;
  return at == target;
}

}  // namespace

// A pack and its index, both mapped whole: like git's own single window per pack, so
// that each page of the pack is resident at most once.
struct Pack {
  Mapping idx;
  Mapping data;
  uint32_t count = 0;
  const uint8_t* fanout = nullptr;
  const uint8_t* names = nullptr;
  const uint8_t* offsets = nullptr;
  const uint8_t* large_offsets = nullptr;
  size_t large_count = 0;
  // Blocks of the pack touched since its pages were last given back, one bit each.
  std::unique_ptr<std::atomic<uint64_t>[]> touched;
  mutable std::atomic<uint64_t> touched_count{0};

  bool Open(const std::string& idx_path, const std::string& pack_path) {
    if (!idx.Map(idx_path) || !data.Map(pack_path)) return false;
    const uint8_t* p = idx.data();
    size_t n = idx.size();
    constexpr size_t kHead = 8 + 256 * 4;
    if (n < kHead + 2 * kTrailer || std::memcmp(p, "\377tOc", 4) != 0 || Be32(p + 4) != 2) return false;
    fanout = p + 8;
    for (int i = 1; i < 256; ++i) {
      if (Be32(fanout + 4 * i) < Be32(fanout + 4 * (i - 1))) return false;
    }
    count = Be32(fanout + 4 * 255);
    size_t fixed = kHead + size_t{count} * (20 + 4 + 4) + 2 * kTrailer;
    if (n < fixed || (n - fixed) % 8 != 0) return false;
    names = fanout + 256 * 4;
    offsets = names + size_t{count} * (20 + 4);  // past the names and their CRCs
    large_offsets = offsets + size_t{count} * 4;
    large_count = (n - fixed) / 8;
    touched = std::make_unique<std::atomic<uint64_t>[]>(TouchedWords());
    // As git checks before it reads a pack: the header agrees with the index, and the
    // pack ends with the checksum the index names (a truncated pack does not).
    const uint8_t* d = data.data();
    return data.size() >= 12 + kTrailer && std::memcmp(d, "PACK", 4) == 0 && (Be32(d + 4) == 2 || Be32(d + 4) == 3) &&
           Be32(d + 8) == count && std::memcmp(d + data.size() - kTrailer, p + n - 2 * kTrailer, kTrailer) == 0;
  }

  std::optional<uint64_t> Find(const ObjectId& id) const {
    uint8_t first = id.bytes[0];
    uint32_t lo = first == 0 ? 0 : Be32(fanout + 4 * (first - 1));
    uint32_t hi = Be32(fanout + 4 * first);
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(names + size_t{mid} * 20, id.bytes.data(), 20);
      if (c == 0) return OffsetAt(mid);
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return std::nullopt;
  }

  std::optional<uint64_t> OffsetAt(uint32_t i) const {
    uint32_t o = Be32(offsets + size_t{i} * 4);
    uint64_t off = o;
    if (o & 0x80000000u) {
      size_t k = o & 0x7fffffffu;
      if (k >= large_count) return std::nullopt;
      off = Be64(large_offsets + k * 8);
    }
    if (off < 12 || off >= data.size() - kTrailer) return std::nullopt;
    return off;
  }

  // One entry's header: its kind, its size once inflated, where its compressed data
  // starts and, for a delta, where or what its base is.
  struct Entry {
    int type = 0;
    uint64_t size = 0;
    uint64_t data_at = 0;
    uint64_t base_at = 0;  // OFS_DELTA
    ObjectId base_id;      // REF_DELTA
  };
  static constexpr int kOfsDelta = 6;
  static constexpr int kRefDelta = 7;

  bool ReadEntry(uint64_t at, Entry& e) const {
    const uint8_t* p = data.data();
    uint64_t end = data.size() - kTrailer;
    uint64_t start = at;
    if (at >= end) return false;
    uint8_t c = p[at++];
    e.type = (c >> 4) & 7;
    e.size = c & 15;
    for (int shift = 4; c & 0x80; shift += 7) {
      if (at >= end || shift > 57) return false;
      c = p[at++];
      e.size |= uint64_t{c & 0x7fu} << shift;
    }
    if (e.size > kMaxObjectSize) return false;
    if (e.type == kOfsDelta) {
      if (at >= end) return false;
      c = p[at++];
      uint64_t back = c & 0x7f;
      while (c & 0x80) {
        if (at >= end || back >= (uint64_t{1} << 56)) return false;
        c = p[at++];
        back = ((back + 1) << 7) | (c & 0x7f);
      }
      if (back == 0 || back > start) return false;
      e.base_at = start - back;
    } else if (e.type == kRefDelta) {
      if (end - at < 20) return false;
      e.base_id = ObjectId::FromRaw(p + at);
      at += 20;
    } else if (e.type < 1 || e.type > 4) {
      return false;
    }
    e.data_at = at;
    return true;
  }

  // Inflates the entry's data into `out`, which holds e.size bytes.
  bool Inflate(const Entry& e, char* out) const {
    size_t in_used = 0, out_used = 0;
    auto r = libdeflate_zlib_decompress_ex(Decompressor(), data.data() + e.data_at, data.size() - kTrailer - e.data_at,
                                           out, e.size, &in_used, &out_used);
    Touch(e.data_at, in_used);
    return r == LIBDEFLATE_SUCCESS && out_used == e.size;
  }

  void Touch(uint64_t at, uint64_t len) const {
    uint64_t fresh = 0;
    for (uint64_t b = at >> kBlockShift, last = (at + len) >> kBlockShift; b <= last; ++b) {
      uint64_t bit = uint64_t{1} << (b & 63);
      if ((touched[b >> 6].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) ++fresh;
    }
    if (fresh == 0) return;
    if (touched_count.fetch_add(fresh, std::memory_order_relaxed) + fresh <= (kResidentPackBytes >> kBlockShift))
      return;
    // Another thread may touch a block between the clearing and the release: the
    // count is an estimate, the contents are never at stake.
    touched_count.store(0, std::memory_order_relaxed);
    for (size_t w = 0; w < TouchedWords(); ++w) touched[w].store(0, std::memory_order_relaxed);
    data.Release();
  }
  size_t TouchedWords() const { return ((data.size() >> kBlockShift) >> 6) + 1; }
};

// Resolved objects by pack and offset, so that a delta's base serves both as a base
// and as the object itself; least recently used out first, within a byte budget.
class ResolvedCache {
 public:
  struct Value {
    ObjectType type;
    Buffer data;
    uint64_t size;
  };
  explicit ResolvedCache(size_t budget) : budget_(budget), max_entry_(budget / 8) {}

  std::optional<Value> Get(const Pack* pack, uint64_t at) {
    std::lock_guard guard(mutex_);
    auto it = index_.find(Key{pack, at});
    if (it == index_.end()) return std::nullopt;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->value;
  }

  void Put(const Pack* pack, uint64_t at, const Value& v) {
    if (v.size > max_entry_) return;
    std::lock_guard guard(mutex_);
    Key key{pack, at};
    if (index_.count(key) != 0) return;
    lru_.push_front(Node{key, v});
    index_.emplace(key, lru_.begin());
    used_ += Cost(v);
    while (used_ > budget_ && !lru_.empty()) {
      used_ -= Cost(lru_.back().value);
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
  }

 private:
  struct Key {
    const Pack* pack;
    uint64_t at;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>{}(k.at * 0x9e3779b97f4a7c15ull ^ reinterpret_cast<uintptr_t>(k.pack));
    }
  };
  struct Node {
    Key key;
    Value value;
  };
  static size_t Cost(const Value& v) { return v.size + 64; }

  const size_t budget_;
  const size_t max_entry_;
  std::mutex mutex_;
  std::list<Node> lru_;
  std::unordered_map<Key, std::list<Node>::iterator, KeyHash> index_;
  size_t used_ = 0;
};

PackReader::PackReader(std::vector<std::unique_ptr<Pack>> packs, size_t cache_bytes)
    : packs_(std::move(packs)), cache_(std::make_unique<ResolvedCache>(cache_bytes)) {}

PackReader::~PackReader() = default;

std::unique_ptr<PackReader> PackReader::Open(const std::vector<std::string>& object_dirs, size_t cache_bytes) {
  std::vector<std::unique_ptr<Pack>> packs;
  for (const std::string& dir : object_dirs) {
    std::string pack_dir = dir + "/pack";
    auto listed = platform::ListDirectory(pack_dir);
    if (!listed) continue;
    std::vector<std::string> names;
    for (std::string_view n : *listed) {
      if (n.size() > 5 && n.ends_with(".pack")) names.emplace_back(n.substr(0, n.size() - 5));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& stem : names) {
      auto pack = std::make_unique<Pack>();
      std::string base = pack_dir + "/" + stem;
      if (pack->Open(base + ".idx", base + ".pack")) packs.push_back(std::move(pack));
    }
  }
  return std::unique_ptr<PackReader>(new PackReader(std::move(packs), cache_bytes));
}

std::optional<PackReader::Location> PackReader::Find(const ObjectId& id) const {
  for (const auto& pack : packs_) {
    if (auto at = pack->Find(id)) return Location{pack.get(), *at};
  }
  return std::nullopt;
}

std::optional<RawObject> PackReader::Read(const ObjectId& id) const {
  auto at = Find(id);
  if (!at) return std::nullopt;
  return Resolve(*at);
}

std::optional<RawObject> PackReader::Resolve(Location at) const {
  // Down the chain of deltas to a base at hand (cached or whole), then back up.
  struct Step {
    Location at;
    Pack::Entry entry;
  };
  std::vector<Step> deltas;
  std::optional<ResolvedCache::Value> base;
  for (Location cur = at;;) {
    if (deltas.size() > kMaxChain) return std::nullopt;
    if ((base = cache_->Get(cur.pack, cur.offset))) break;
    Pack::Entry e;
    if (!cur.pack->ReadEntry(cur.offset, e)) return std::nullopt;
    if (e.type == Pack::kOfsDelta) {
      deltas.push_back({cur, e});
      cur.offset = e.base_at;
      continue;
    }
    if (e.type == Pack::kRefDelta) {
      deltas.push_back({cur, e});
      auto next = Find(e.base_id);
      if (!next) return std::nullopt;  // a base outside the packs: libgit2 resolves it
      cur = *next;
      continue;
    }
    base = ResolvedCache::Value{static_cast<ObjectType>(e.type), Allocate(e.size), e.size};
    if (!cur.pack->Inflate(e, base->data.get())) return std::nullopt;
    cache_->Put(cur.pack, cur.offset, *base);
    break;
  }
  for (auto it = deltas.rbegin(); it != deltas.rend(); ++it) {
    char* delta = DeltaRoom(it->entry.size);
    if (!it->at.pack->Inflate(it->entry, delta)) return std::nullopt;
    ResolvedCache::Value next{base->type, nullptr, 0};
    auto* d = reinterpret_cast<const uint8_t*>(delta);
    if (!ApplyDelta(base->data.get(), base->size, d, d + it->entry.size, next.data, next.size)) return std::nullopt;
    cache_->Put(it->at.pack, it->at.offset, next);
    base = std::move(next);
  }
  std::string_view view(base->data.get(), base->size);
  return RawObject(std::move(base->data), base->type, view);
}

}  // namespace quorvix::repo
