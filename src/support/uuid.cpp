#include "support/uuid.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "support/sha1.h"

namespace quorvix {

namespace {

// RFC 4122's URL namespace, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr uint8_t kUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

}  // namespace

std::string UuidV5Url(std::string_view name) {
  Sha1 sha;
  sha.Update(kUrlNamespace);
  sha.Update({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  Sha1::Digest hash = sha.Finish();
  hash[6] = static_cast<uint8_t>((hash[6] & 0x0F) | 0x50);  // version 5
  hash[8] = static_cast<uint8_t>((hash[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[hash[i] >> 4];
    text += kDigits[hash[i] & 0xF];
  }
  return text;
}

}  // namespace quorvix
