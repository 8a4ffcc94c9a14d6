#pragma once

// A pack file and its index, mapped: the index's look-up (versions 1 and 2), an
// entry's header, inflating its data (libdeflate), and giving the pack's pages
// back to the page cache as reads cover it. Delta application is in
// repo/pack_delta.h, the cache of resolved objects in repo/pack_cache.h, and
// PackReader (repo/pack_reader.h) puts them together.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "repo/loose_object.h"
#include "repo/object_id.h"
#include "support/platform.h"

namespace quorvix::repo {

// Pages of a mapped pack stay resident in the process once read, and a history's
// reads cover most of its pack over a run. The kernel maps a read's neighbouring
// pages with it, in aligned blocks of 64 KiB: once reads have touched this many
// bytes of such blocks, the pages go back to the page cache, from which a later
// read maps them again.
constexpr uint64_t kResidentPackBytes = uint64_t{64} << 20;
constexpr unsigned kPackBlockShift = 16;

inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

class Mapping {
 public:
  // A regular, non-empty file mapped read-only as a whole; the system's error
  // number when it cannot be.
  int Map(const std::string& path) {
    auto mapped = platform::MappedFile::Map(path);
    if (!mapped) return mapped.error();
    file_ = std::move(*mapped);
    return 0;
  }
  const uint8_t* data() const { return file_.data(); }
  size_t size() const { return file_.size(); }
  // Drops the mapping's resident pages; the file's content stays mapped (read-only,
  // never written, so nothing is lost and concurrent readers see the same bytes).
  void Release() const { file_.Release(); }

 private:
  platform::MappedFile file_;
};

// A pack and its index, both mapped whole: like git's own single window per pack, so
// that each page of the pack is resident at most once.
struct Pack {
  Mapping idx;
  Mapping data;
  std::string path;         // of the pack, for errors
  size_t hash = kSha1Size;  // the length of object names, and of the checksums that end both files
  bool agrees = false;      // the pack is the one its index describes
  std::string problem;      // why the index or the pack cannot be read, for errors
  int version = 0;          // of the index
  uint32_t count = 0;
  const uint8_t* fanout = nullptr;
  // Version 2 keeps names, CRCs and offsets in tables of their own; version 1 has
  // one table of (offset, name) pairs.
  const uint8_t* names = nullptr;
  size_t name_stride = kSha1Size;
  const uint8_t* offsets = nullptr;
  size_t offset_stride = 4;
  const uint8_t* large_offsets = nullptr;
  size_t large_count = 0;
  // Blocks of the pack touched since its pages were last given back, one bit each.
  std::unique_ptr<std::atomic<uint64_t>[]> touched;
  mutable std::atomic<uint64_t> touched_count{0};

  // False when the index cannot be read; `agrees` tells whether the pack can.
  // `problem` says why either cannot, naming the file.
  bool Open(const std::string& idx_path, const std::string& pack_path, size_t hash_size);
  // Empty when the index can be read, else why not.
  std::string ReadIndex();

  // The object's place in the index.
  std::optional<uint32_t> Position(const ObjectId& id) const {
    uint8_t first = id.bytes[0];
    uint32_t lo = first == 0 ? 0 : Be32(fanout + 4 * (first - 1));
    uint32_t hi = Be32(fanout + 4 * first);
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(names + size_t{mid} * name_stride, id.bytes.data(), hash);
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
    if (off < 12 || off >= data.size() - hash) return std::nullopt;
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
    uint64_t end = data.size() - hash;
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
      if (end - at < hash) return false;
      e.base_id = ObjectId::FromRaw(p + at, hash);
      at += hash;
    } else if (e.type < 1 || e.type > 4) {
      return false;
    }
    e.data_at = at;
    // A size the rest of the pack could not inflate to is forged: nothing that
    // large is allocated for it.
    return e.size / kMaxDeflateRatio <= end - at;
  }

  // Inflates the entry's data into `out`, which holds e.size bytes.
  bool Inflate(const Entry& e, char* out) const;

  // Counts the blocks of [at, at + len) as read, and gives the pack's pages back
  // once kResidentPackBytes of blocks have been.
  void Touch(uint64_t at, uint64_t len) const;
  size_t TouchedWords() const { return ((data.size() >> kPackBlockShift) >> 6) + 1; }

  std::string Where(uint64_t at) const { return "offset " + std::to_string(at) + " of " + path; }
};

}  // namespace quorvix::repo
