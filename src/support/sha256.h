#pragma once

// SHA-256 (FIPS 180-4), for the checksums git writes at the end of its files in
// repositories of that object format. Nothing relies on it for security.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvix {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  void Update(std::span<const uint8_t> data);
  Digest Finish();

  // The digest of `data` in one call.
  static Digest Of(std::span<const uint8_t> data);

 private:
  void compress(const uint8_t* block);

  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace quorvix
