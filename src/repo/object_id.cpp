/*
 * Converts object names between hex text, raw bytes and a fixed 32-byte array that serves both
 * lengths. Both ways in start from a zeroed array and fill only its first size() bytes, which the
 * comparison, the hash and IsZero rely on.
 */
#include "repo/object_id.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quorvix::repo {

namespace {

// A digit's value, or -1: a table, since every commit header read parses a few ids.
constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

// Without the cast, a byte from 0x80 up would be a negative index where char is signed.
int HexDigit(char c) { return kHexDigits[static_cast<uint8_t>(c)]; }

}  // namespace

std::optional<ObjectId> ObjectId::FromHex(std::string_view hex) {
  if (hex.size() != 2 * kSha1Size && hex.size() != 2 * kSha256Size) return std::nullopt;
  return FromHex(hex, hex.size() / 2);
}

std::optional<ObjectId> ObjectId::FromHex(std::string_view hex, size_t size) {
  if (!IsHashSize(size) || hex.size() != 2 * size) return std::nullopt;
  ObjectId id;
  id.length = static_cast<uint8_t>(size);
  for (size_t i = 0; i < size; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    // An invalid digit is -1, whose sign bit survives the OR; valid ones are 0 to 15. For "aF", 10
    // << 4 | 15 gives 0xaf.
    if ((hi | lo) < 0) return std::nullopt;
    id.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return id;
}

ObjectId ObjectId::FromRaw(const uint8_t* raw, size_t size) {
  ObjectId id;
  if (size > kSha256Size) size = kSha256Size;  // callers pass one of the two lengths
  id.length = static_cast<uint8_t>(size);
  std::memcpy(id.bytes.data(), raw, size);
  return id;
}

std::string ObjectId::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * size_t{length}, '0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

// Scans all 32 bytes whatever the length, as the padding after a 20-byte name is zero too.
bool ObjectId::IsZero() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace quorvix::repo
