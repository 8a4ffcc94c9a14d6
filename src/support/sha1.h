#pragma once

// SHA-1 (FIPS 180-4), for the checksums git writes at the end of its files. Nothing
// relies on it for security.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvix {

class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  void Update(std::span<const uint8_t> data);
  Digest Finish();

  // The digest of `data` in one call.
  static Digest Of(std::span<const uint8_t> data);

 private:
  void compress(const uint8_t* blocks, size_t count);

  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace quorvix
