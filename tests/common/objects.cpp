/*
 * Turns contents into git's on-disk forms: loose objects, and packs with their indexes. A loose
 * object's name is computed from its type, size and content, while a pack entry carries the name
 * and sizes its caller chose, and these are written unchecked, so a pack can contradict itself.
 * WritePack lays out the entries first, noting each offset and CRC, since the index is built from
 * both.
 */
#include "common/objects.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/testutil.h"
#include "support/sha1.h"

namespace qxtest {

std::string Sha1(std::string_view data) {
  const quorvix::Sha1::Digest digest = quorvix::Sha1::Of({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  return std::string(digest.begin(), digest.end());
}

std::string ToHex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from turning into negative table indexes: 0xAB
  // gives 10 and 11, so "ab".
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// An odd last digit is dropped: "abc" gives the single byte 0xAB.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string DeflateRepeated(std::string_view unit, uint64_t size) {
  std::string piece;
  while (piece.size() < (size_t{1} << 20)) piece += unit;  // whole units, so the pattern runs on
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::string out;
  char buf[1 << 16];
  uint64_t left = size;
  // Each round feeds the same piece again, cut to what is left, and the last one passes Z_FINISH.
  // The loop runs once even for size 0, which still needs a complete stream. A full output buffer
  // may mean more is pending, so deflate is called until it leaves room.
  do {
    const auto n = static_cast<uInt>(std::min<uint64_t>(left, piece.size()));
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(piece.data());
    z.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return out;
}

std::string ObjectName(std::string_view type, std::string_view content) {
  std::string whole = std::string(type) + " " + std::to_string(content.size());
  whole.push_back('\0');
  whole.append(content);
  return ToHex(Sha1(whole));
}

std::string WriteLooseObject(const std::string& objects_dir, std::string_view type, std::string_view content) {
  std::string whole = std::string(type) + " " + std::to_string(content.size());
  whole.push_back('\0');
  whole.append(content);
  const std::string hex = ToHex(Sha1(whole));
  const std::string dir = objects_dir + "/" + hex.substr(0, 2);
  const std::string path = dir + "/" + hex.substr(2);
  std::filesystem::create_directories(dir);
  // The name fixes the content, so an existing file is kept; being read-only, it might not open
  // for writing.
  if (!std::filesystem::exists(path)) {
    WriteFile(path, Deflate(whole));
    ::chmod(path.c_str(), 0444);
  }
  return hex;
}

PackEntry WholeEntry(int type, std::string data, std::string name) {
  PackEntry e;
  e.type = type;
  e.data = std::move(data);
  e.name = std::move(name);
  return e;
}

PackEntry OfsDeltaEntry(std::string delta, std::string name, size_t base_index) {
  PackEntry e = WholeEntry(6, std::move(delta), std::move(name));
  e.ofs_base = base_index;
  return e;
}

PackEntry RefDeltaEntry(std::string delta, std::string name, std::string base_name) {
  PackEntry e = WholeEntry(7, std::move(delta), std::move(name));
  e.ref_base = std::move(base_name);
  return e;
}

// Neither size is checked against the delta. A size of 200 is written as the bytes 0xC8 0x01.
std::string DeltaHeader(uint64_t base_size, uint64_t result_size) {
  return DeltaSize(base_size) + DeltaSize(result_size);
}

std::string DeltaInsert(std::string_view bytes) {
  // The length is the instruction byte itself: 0 is reserved and a set top bit would mean a copy.
  if (bytes.empty() || bytes.size() > 127) throw std::invalid_argument("an insert holds 1 to 127 bytes");
  return std::string(1, static_cast<char>(bytes.size())) + std::string(bytes);
}

std::string WritePack(const std::string& objects_dir, const std::vector<PackEntry>& entries, int index_version,
                      bool large_offsets) {
  std::string pack = "PACK";
  PutBe32(pack, 2);
  PutBe32(pack, static_cast<uint32_t>(entries.size()));
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> crcs;
  for (const PackEntry& e : entries) {
    const uint64_t at = pack.size();
    offsets.push_back(at);
    pack += EntryHeader(e.type, e.size.value_or(e.data.size()));
    if (e.type == 6) {
      // The distance is counted from the start of this entry to the start of its base; at() throws
      // if the base comes later in `entries`.
      pack += OffsetBack(at - offsets.at(e.ofs_base));
    } else if (e.type == 7) {
      pack += FromHex(e.ref_base);
    }
    pack += e.deflated.empty() ? Deflate(e.data) : e.deflated;
    // The CRC covers the entry as stored: header, base reference and compressed data.
    crcs.push_back(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(pack.data() + at), static_cast<uInt>(pack.size() - at))));
  }
  const std::string checksum = Sha1(pack);
  pack += checksum;

  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Lowercase hex sorts like the raw bytes, which is the order lookups in the index rely on.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
  std::string idx;
  if (index_version == 2) {
    idx = "\377tOc";
    PutBe32(idx, 2);
  }
  uint32_t fanout[256] = {};
  for (const PackEntry& e : entries) ++fanout[static_cast<unsigned char>(FromHex(e.name.substr(0, 2))[0])];
  // Slot b holds how many names start with a byte up to b: first bytes 00, 02, 02 give 1, 1, 3,
  // and 3 from there on.
  for (int byte = 0, total = 0; byte < 256; ++byte) {
    total += static_cast<int>(fanout[byte]);
    PutBe32(idx, static_cast<uint32_t>(total));
  }
  if (index_version == 1) {
    for (size_t i : order) {
      PutBe32(idx, static_cast<uint32_t>(offsets[i]));
      idx += FromHex(entries[i].name);
    }
  } else {
    for (size_t i : order) idx += FromHex(entries[i].name);
    for (size_t i : order) PutBe32(idx, crcs[i]);
    for (size_t k = 0; k < order.size(); ++k) {
      // With the top bit set, the rest is a slot in the 64-bit table below. That table is in name
      // order too, so the third name stores 0x80000002 and finds its offset in slot 2.
      PutBe32(idx, large_offsets ? 0x80000000u | static_cast<uint32_t>(k) : static_cast<uint32_t>(offsets[order[k]]));
    }
    if (large_offsets) {
      for (size_t i : order) {
        PutBe32(idx, static_cast<uint32_t>(offsets[i] >> 32));
        PutBe32(idx, static_cast<uint32_t>(offsets[i]));
      }
    }
  }
  idx += checksum;
  // The index's own checksum also covers the pack checksum just appended, so it must come last.
  idx += Sha1(idx);

  const std::string dir = objects_dir + "/pack";
  std::filesystem::create_directories(dir);
  const std::string stem = dir + "/pack-" + ToHex(checksum);
  WriteFile(stem + ".pack", pack);
  WriteFile(stem + ".idx", idx);
  return stem + ".pack";
}

}  // namespace qxtest
