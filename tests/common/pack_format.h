#pragma once

// The byte forms of a pack's pieces, shared by the tests' pack writer and the
// pack reader's fuzz target (header only, so the fuzz build needs nothing else).

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qxtest {

// A zlib stream of `data`, as loose objects and pack entries hold it.
inline std::string Deflate(std::string_view data, int level = Z_BEST_COMPRESSION) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(len);
  return out;
}

inline void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// A size in a delta's header: little-endian base 128.
inline std::string DeltaSize(uint64_t v) {
  std::string out;
  do {
    const auto low = static_cast<unsigned char>(v & 0x7f);
    v >>= 7;
    out.push_back(static_cast<char>(low | (v != 0 ? 0x80 : 0)));
  } while (v != 0);
  return out;
}

// A delta instruction copying `len` bytes (1 to 2^24 - 1) from `offset` of the base.
inline std::string DeltaCopy(uint64_t offset, uint64_t len) {
  std::string args;
  unsigned char cmd = 0x80;
  for (int i = 0; i < 4; ++i) {
    if (const auto b = static_cast<unsigned char>(offset >> (8 * i)); b != 0) {
      cmd |= static_cast<unsigned char>(1u << i);
      args.push_back(static_cast<char>(b));
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (const auto b = static_cast<unsigned char>(len >> (8 * i)); b != 0 && len != 0x10000) {
      cmd |= static_cast<unsigned char>(0x10u << i);
      args.push_back(static_cast<char>(b));
    }
  }
  return std::string(1, static_cast<char>(cmd)) + args;
}

// An entry's header: its type and size.
inline std::string EntryHeader(int type, uint64_t size) {
  std::string out;
  auto c = static_cast<unsigned char>(type << 4 | (size & 15));
  size >>= 4;
  while (size != 0) {
    out.push_back(static_cast<char>(c | 0x80));
    c = static_cast<unsigned char>(size & 0x7f);
    size >>= 7;
  }
  out.push_back(static_cast<char>(c));
  return out;
}

// How far back a delta by offset finds its base, as git writes it.
inline std::string OffsetBack(uint64_t back) {
  std::string out(1, static_cast<char>(back & 0x7f));
  while (back >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (--back & 0x7f)));
  return out;
}

}  // namespace qxtest
