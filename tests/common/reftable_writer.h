#pragma once

// A small reftable writer for the tests and the fuzz target (header only): reference
// blocks with prefix compression and restart points, aligned or not, an empty
// index section, and the footer with its CRC-32. Enough to build tables the reader
// must accept, and to damage them one field at a time.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

struct RtRecord {
  std::string name = {};
  int type = 1;             // 0 deletion, 1 one name, 2 name and peeled name, 3 symbolic
  std::string value = {};   // type 1, 2: the raw name (hash bytes)
  std::string peeled = {};  // type 2
  std::string target = {};  // type 3
  uint64_t update_delta = 0;
  std::string raw = {};  // when set, the record's bytes as they are, in place of its encoding
};

struct RtOptions {
  int version = 1;
  size_t hash = 20;         // 20 (sha1) or 32 (s256, version 2 only)
  uint32_t block_size = 0;  // 0: unaligned, one block for all records
  int restart_interval = 16;
  uint64_t min_update = 1, max_update = 1;
};

inline void RtPutVarint(std::string& out, uint64_t v) {
  char buf[10];
  int at = 9;
  buf[at] = static_cast<char>(v & 0x7f);
  while (v >>= 7) buf[--at] = static_cast<char>(0x80 | (--v & 0x7f));
  out.append(buf + at, 10 - at);
}

inline void RtPutBe(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::string RtHeader(const RtOptions& o) {
  std::string h = "REFT";
  h.push_back(static_cast<char>(o.version));
  RtPutBe(h, o.block_size, 3);
  RtPutBe(h, o.min_update, 8);
  RtPutBe(h, o.max_update, 8);
  if (o.version == 2) h += o.hash == 32 ? "s256" : "sha1";
  return h;
}

// One record's bytes, its name compressed against `prev` unless `restart`.
inline std::string RtEncode(const RtRecord& r, const std::string& prev, bool restart) {
  if (!r.raw.empty()) return r.raw;
  size_t prefix = 0;
  if (!restart) {
    while (prefix < prev.size() && prefix < r.name.size() && prev[prefix] == r.name[prefix]) ++prefix;
  }
  std::string out;
  RtPutVarint(out, prefix);
  RtPutVarint(out, (uint64_t{r.name.size() - prefix} << 3) | static_cast<uint64_t>(r.type & 7));
  out += r.name.substr(prefix);
  RtPutVarint(out, r.update_delta);
  if (r.type == 1 || r.type == 2) out += r.value;
  if (r.type == 2) out += r.peeled;
  if (r.type == 3) {
    RtPutVarint(out, r.target.size());
    out += r.target;
  }
  return out;
}

// The whole table. Records must come in ascending name order; with a block size,
// each must fit in a block.
inline std::string WriteReftable(const std::vector<RtRecord>& records, const RtOptions& o) {
  const std::string header = RtHeader(o);
  std::string out = header;
  size_t i = 0;
  for (bool first = true; i < records.size(); first = false) {
    const size_t block_start = first ? 0 : out.size();
    const size_t type_at = out.size();
    out += 'r';
    out += std::string(3, '\0');
    std::vector<size_t> restarts;
    std::string prev;
    for (int in_block = 0; i < records.size(); ++in_block) {
      const bool restart = in_block % o.restart_interval == 0;
      std::string rec = RtEncode(records[i], prev, restart);
      const size_t end = out.size() - block_start + rec.size() + 3 * (restarts.size() + (restart ? 1 : 0)) + 2;
      if (o.block_size != 0 && in_block > 0 && end > o.block_size) break;
      if (restart) restarts.push_back(out.size() - block_start);
      out += rec;
      prev = records[i].name;
      ++i;
    }
    for (size_t r : restarts) RtPutBe(out, r, 3);
    RtPutBe(out, restarts.size(), 2);
    const size_t len = out.size() - block_start;
    for (int b = 0; b < 3; ++b) out[type_at + 1 + b] = static_cast<char>((len >> (8 * (2 - b))) & 0xff);
    if (o.block_size != 0 && i < records.size()) out.resize(block_start + o.block_size, '\0');
  }
  std::string footer = header;
  for (int k = 0; k < 5; ++k) RtPutBe(footer, 0, 8);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(footer.data()), static_cast<uInt>(footer.size()));
  RtPutBe(footer, crc, 4);
  return out + footer;
}

}  // namespace qxtest
