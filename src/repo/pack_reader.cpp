#include "repo/pack_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "repo/loose_object.h"
#include "support/per_thread.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

// Deeper than any chain git writes (at most 4095): a chain this long is forged.
constexpr size_t kMaxChain = 10000;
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
  Holder& holder = PerThread<Holder>();
  if (holder.d == nullptr) throw std::bad_alloc();
  return holder.d;
}

using Buffer = std::shared_ptr<char[]>;

Buffer Allocate(uint64_t size) { return std::make_shared_for_overwrite<char[]>(std::max<uint64_t>(size, 1)); }

// This thread's room for a delta's data, which is needed only until it is applied:
// one for the delta a read asked for (inflated first, as it declares the result's
// size), one for the deltas below it.
struct Room {
  std::unique_ptr<char[]> data;
  uint64_t capacity = 0;

  char* Get(uint64_t size) {
    if (size > capacity || !data) {
      data.reset();
      data = std::make_unique_for_overwrite<char[]>(std::max<uint64_t>(size, 1));
      capacity = std::max<uint64_t>(size, 1);
    }
    return data.get();
  }
};
struct TopRoomOf : Room {};
struct DeltaRoomOf : Room {};

char* TopRoom(uint64_t size) { return PerThread<TopRoomOf>().Get(size); }

char* DeltaRoom(uint64_t size) { return PerThread<DeltaRoomOf>().Get(size); }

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

// Runs a delta's instructions: first without copying, to check them against the
// base and the declared result before that is allocated, then to build it.
template <bool kCopy>
bool RunDelta(const char* base, uint64_t base_size, const uint8_t* p, const uint8_t* end, char* dst, uint64_t target) {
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

std::optional<RawObject> ApplyDelta(const RawObject& base, const uint8_t* p, const uint8_t* end) {
  uint64_t source = 0, target = 0;
  if (!DeltaSize(p, end, source) || !DeltaSize(p, end, target) || source != base.size()) return std::nullopt;
  if (!RunDelta<false>(base.data().data(), source, p, end, nullptr, target)) return std::nullopt;
  Buffer out = Allocate(target);
  RunDelta<true>(base.data().data(), source, p, end, out.get(), target);
  std::string_view view(out.get(), static_cast<size_t>(target));
  return RawObject(std::move(out), base.type(), view);
}

Error corrupt(const ObjectId& id, const std::string& why) {
  return Error("corrupt object " + id.Hex() + ": " + why, ErrorCode::Corrupt);
}

}  // namespace

// A pack and its index, both mapped whole: like git's own single window per pack, so
// that each page of the pack is resident at most once.
struct Pack {
  Mapping idx;
  Mapping data;
  std::string path;     // of the pack, for errors
  bool agrees = false;  // the pack is the one its index describes
  int version = 0;      // of the index
  uint32_t count = 0;
  const uint8_t* fanout = nullptr;
  // Version 2 keeps names, CRCs and offsets in tables of their own; version 1 has
  // one table of (offset, name) pairs.
  const uint8_t* names = nullptr;
  size_t name_stride = 20;
  const uint8_t* offsets = nullptr;
  size_t offset_stride = 4;
  const uint8_t* large_offsets = nullptr;
  size_t large_count = 0;
  // Blocks of the pack touched since its pages were last given back, one bit each.
  std::unique_ptr<std::atomic<uint64_t>[]> touched;
  mutable std::atomic<uint64_t> touched_count{0};

  // False when the index cannot be read; `agrees` tells whether the pack can.
  bool Open(const std::string& idx_path, const std::string& pack_path) {
    path = pack_path;
    if (!idx.Map(idx_path) || !ReadIndex()) return false;
    // As git checks before it reads a pack: the header agrees with the index, and the
    // pack ends with the checksum the index names (a truncated pack does not).
    if (!data.Map(pack_path)) return true;
    const uint8_t* d = data.data();
    agrees = data.size() >= 12 + kTrailer && std::memcmp(d, "PACK", 4) == 0 && (Be32(d + 4) == 2 || Be32(d + 4) == 3) &&
             Be32(d + 8) == count &&
             std::memcmp(d + data.size() - kTrailer, idx.data() + idx.size() - 2 * kTrailer, kTrailer) == 0;
    if (agrees) touched = std::make_unique<std::atomic<uint64_t>[]>(TouchedWords());
    return true;
  }

  bool ReadIndex() {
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
    if (n < head + 2 * kTrailer) return false;
    for (int i = 1; i < 256; ++i) {
      if (Be32(fanout + 4 * i) < Be32(fanout + 4 * (i - 1))) return false;
    }
    count = Be32(fanout + 4 * 255);
    if (version == 1) {
      if (n != head + size_t{count} * 24 + 2 * kTrailer) return false;
      offsets = fanout + 256 * 4;
      offset_stride = 24;
      names = offsets + 4;
      name_stride = 24;
      return true;
    }
    const size_t fixed = head + size_t{count} * (20 + 4 + 4) + 2 * kTrailer;
    if (n < fixed || (n - fixed) % 8 != 0) return false;
    names = fanout + 256 * 4;
    offsets = names + size_t{count} * (20 + 4);  // past the names and their CRCs
    large_offsets = offsets + size_t{count} * 4;
    large_count = (n - fixed) / 8;
    return true;
  }

  // The object's place in the index.
  std::optional<uint32_t> Position(const ObjectId& id) const {
    uint8_t first = id.bytes[0];
    uint32_t lo = first == 0 ? 0 : Be32(fanout + 4 * (first - 1));
    uint32_t hi = Be32(fanout + 4 * first);
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(names + size_t{mid} * name_stride, id.bytes.data(), 20);
      if (c == 0) return mid;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return std::nullopt;
  }

  // The entry's offset in the pack, if the index names one inside it.
  std::optional<uint64_t> OffsetAt(uint32_t i) const {
    uint32_t o = Be32(offsets + size_t{i} * offset_stride);
    uint64_t off = o;
    if (version == 2 && (o & 0x80000000u)) {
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
    // A size the rest of the pack could not inflate to is forged: nothing that
    // large is allocated for it.
    return e.size / kMaxDeflateRatio <= end - at;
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

  std::string Where(uint64_t at) const { return "offset " + std::to_string(at) + " of " + path; }
};

// Resolved objects by pack and offset, so that a delta's base serves both as a base
// and as the object itself; least recently used out first, within a byte budget.
class ResolvedCache {
 public:
  explicit ResolvedCache(size_t budget) : budget_(budget), max_entry_(budget / 8) {}

  std::optional<RawObject> Get(const Pack* pack, uint64_t at) {
    std::lock_guard guard(mutex_);
    auto it = index_.find(Key{pack, at});
    if (it == index_.end()) return std::nullopt;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->value;
  }

  void Put(const Pack* pack, uint64_t at, const RawObject& v) {
    if (v.size() > max_entry_) return;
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
    RawObject value;
  };
  static size_t Cost(const RawObject& v) { return v.size() + 64; }

  const size_t budget_;
  const size_t max_entry_;
  std::mutex mutex_;
  std::list<Node> lru_;
  std::unordered_map<Key, std::list<Node>::iterator, KeyHash> index_;
  size_t used_ = 0;
};

PackReader::PackReader(std::vector<std::unique_ptr<Pack>> packs, size_t cache_bytes, OutsideBase outside)
    : packs_(std::move(packs)), cache_(std::make_unique<ResolvedCache>(cache_bytes)), outside_(std::move(outside)) {}

PackReader::~PackReader() = default;

std::unique_ptr<PackReader> PackReader::Open(const std::vector<std::string>& object_dirs, size_t cache_bytes,
                                             OutsideBase outside) {
  std::vector<std::unique_ptr<Pack>> packs, disagreeing;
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
      if (!pack->Open(base + ".idx", base + ".pack")) continue;
      (pack->agrees ? packs : disagreeing).push_back(std::move(pack));
    }
  }
  for (auto& pack : disagreeing) packs.push_back(std::move(pack));
  return std::unique_ptr<PackReader>(new PackReader(std::move(packs), cache_bytes, std::move(outside)));
}

size_t PackReader::pack_count() const {
  return static_cast<size_t>(
      std::count_if(packs_.begin(), packs_.end(), [](const std::unique_ptr<Pack>& p) { return p->agrees; }));
}

std::optional<PackReader::Location> PackReader::Find(const ObjectId& id) const {
  for (const auto& pack : packs_) {
    if (!pack->agrees) break;
    auto i = pack->Position(id);
    if (!i) continue;
    if (auto at = pack->OffsetAt(*i)) return Location{pack.get(), *at};
  }
  return std::nullopt;
}

Result<RawObject> PackReader::Read(const ObjectId& id, uint64_t max_size) const {
  std::optional<Error> failed;
  for (const auto& pack : packs_) {
    auto i = pack->Position(id);
    if (!i) continue;
    Result<RawObject> got = std::unexpected(corrupt(id, pack->path + " does not match its index"));
    if (pack->agrees) {
      if (auto at = pack->OffsetAt(*i)) {
        got = Resolve(id, Location{pack.get(), *at}, max_size);
      } else {
        got = std::unexpected(corrupt(id, "its offset in the index of " + pack->path + " is outside the pack"));
      }
    }
    if (got) return got;
    if (!failed) failed = got.error();  // another copy may be whole
  }
  if (failed) return std::unexpected(*failed);
  return Fail("object not found", ErrorCode::NotFound);
}

Result<RawObject> PackReader::Resolve(const ObjectId& id, Location at, uint64_t max_size) const {
  // Down the chain of deltas to a base: one cached, a whole entry, or an object
  // outside the packs. Only headers are read on the way down.
  struct Step {
    Location at;
    Pack::Entry entry;
  };
  std::vector<Step> deltas;
  std::optional<RawObject> base;
  std::optional<Step> whole;
  std::optional<ObjectId> outside_id;
  for (Location cur = at;;) {
    if ((base = cache_->Get(cur.pack, cur.offset))) break;
    Pack::Entry e;
    if (!cur.pack->ReadEntry(cur.offset, e))
      return std::unexpected(corrupt(id, "damaged entry at " + cur.pack->Where(cur.offset)));
    if (e.type != Pack::kOfsDelta && e.type != Pack::kRefDelta) {
      whole = Step{cur, e};
      break;
    }
    if (deltas.size() == kMaxChain) {
      return std::unexpected(corrupt(id, "delta chain longer than " + std::to_string(kMaxChain) + " steps"));
    }
    deltas.push_back({cur, e});
    if (e.type == Pack::kOfsDelta) {
      cur.offset = e.base_at;  // always earlier in the same pack
      continue;
    }
    auto next = Find(e.base_id);
    if (!next) {
      outside_id = e.base_id;
      break;
    }
    // Any loop passes through a base by name, so checking those finds it.
    for (const Step& s : deltas) {
      if (s.at == *next) return std::unexpected(corrupt(id, "delta chain returns to an entry already seen"));
    }
    cur = *next;
  }

  auto outside_base = [&](uint64_t limit) -> Result<RawObject> {
    Result<RawObject> got = outside_ ? outside_(*outside_id, limit) : Fail("object not found", ErrorCode::NotFound);
    if (!got && got.error().Has(ErrorCode::NotFound)) {
      return std::unexpected(corrupt(id, "delta base " + outside_id->Hex() + " not found"));
    }
    return got;
  };
  ObjectType type = ObjectType::Bad;
  if (base) {
    type = base->type();
  } else if (whole) {
    type = static_cast<ObjectType>(whole->entry.type);
  } else {
    auto header = outside_base(0);
    if (!header) return std::unexpected(header.error());
    type = header->type();
  }

  // The result's size: the base's, or the one the delta asked for declares.
  uint64_t size = 0;
  const uint8_t* top = nullptr;
  if (deltas.empty()) {
    size = base ? base->size() : whole->entry.size;
  } else {
    const Step& s = deltas.front();
    char* room = TopRoom(s.entry.size);
    if (!s.at.pack->Inflate(s.entry, room)) {
      return std::unexpected(corrupt(id, "cannot inflate the entry at " + s.at.pack->Where(s.at.offset)));
    }
    top = reinterpret_cast<const uint8_t*>(room);
    const uint8_t* p = top;
    uint64_t source = 0;
    if (!DeltaSize(p, top + s.entry.size, source) || !DeltaSize(p, top + s.entry.size, size)) {
      return std::unexpected(corrupt(id, "damaged delta at " + s.at.pack->Where(s.at.offset)));
    }
  }
  if (size > max_size) return RawObject::HeaderOnly(type, size);

  if (!base && whole) {
    Buffer data = Allocate(whole->entry.size);
    if (!whole->at.pack->Inflate(whole->entry, data.get())) {
      return std::unexpected(corrupt(id, "cannot inflate the entry at " + whole->at.pack->Where(whole->at.offset)));
    }
    std::string_view view(data.get(), static_cast<size_t>(whole->entry.size));
    base = RawObject(std::move(data), type, view);
    cache_->Put(whole->at.pack, whole->at.offset, *base);
  } else if (!base) {
    auto got = outside_base(ObjectStore::kAnySize);
    if (!got) return std::unexpected(got.error());
    base = std::move(*got);
  }
  // Back up the chain; the delta asked for was inflated already.
  for (size_t k = deltas.size(); k-- > 0;) {
    const Step& s = deltas[k];
    const uint8_t* d = top;
    if (k != 0) {
      char* room = DeltaRoom(s.entry.size);
      if (!s.at.pack->Inflate(s.entry, room)) {
        return std::unexpected(corrupt(id, "cannot inflate the entry at " + s.at.pack->Where(s.at.offset)));
      }
      d = reinterpret_cast<const uint8_t*>(room);
    }
    auto next = ApplyDelta(*base, d, d + s.entry.size);
    if (!next) {
      return std::unexpected(
          corrupt(id, "the delta at " + s.at.pack->Where(s.at.offset) + " does not apply to its base"));
    }
    cache_->Put(s.at.pack, s.at.offset, *next);
    base = std::move(next);
  }
  return std::move(*base);
}

}  // namespace quorvix::repo
